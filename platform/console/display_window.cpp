// The window that shows the console's screen (SDL2), updated at every flip: the window library's entry.
//
// On X11 the window's connection can break under it: the X server ends, or
// the window is killed (XKillClient closes the connection). The next Xlib
// call on it then calls Xlib's I/O error handler. Its default ends the process
// at once, in the middle of a card operation if one runs; a handler that
// returns lets SDL and the GL driver go on with a half-done call, and they
// crash. The handler installed here takes the broken connection as the
// window's close and never returns. It runs on the program's EE thread, the
// one that makes every call on the window: the thread stops there as it
// would at its next platform call after a close (power.h), a running card
// operation ends, the console powers off, and the window is destroyed
// without another call on the connection. The thread stays inside Xlib,
// holding the connection's lock, which the GL library's teardown at the
// process's end would wait for: the process ends without that teardown.
// A connection that breaks while the console switches off for another reason
// (a signal, a pad script's quit) is not called by the window's destruction
// either; one that breaks during it ends the process as Xlib does.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/console/display_internal.h"
#include "platform/console/power.h"
#include "platform/console/window_input.h"

namespace twk {
namespace {

constexpr const char *WINDOW_TITLE = "Tarnwick";
// Room the desktop must leave around the full-size window (title bar, panels);
// a smaller desktop gets the window at half size.
constexpr int DESKTOP_MARGIN = 80;
constexpr int SMALL_WINDOW_DIVISOR = 2;

// Ends the process with its status and its output written, before the
// libraries' teardown (an on_exit routine).
void endWithoutTeardown(int status, void *)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

class SdlWindow final : public DisplayWindow {
public:
    static std::unique_ptr<SdlWindow> open(std::string *error);
    ~SdlWindow() override;
    void show(const std::vector<u8> &rgb) override;
    bool closeRequested() override;

private:
    void setTitle(const std::string &title);
    void watchConnection();
    static int onIoError(Display *connection);
    void connectionLost();
    bool connectionClosedByServer() const;
    void abandonConnection();

    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    bool closed = false;
    std::string title;
    Display *connection = nullptr; // on X11
    std::atomic<bool> lost{false};
    std::atomic<bool> closing{false}; // the destructor runs

    // The window whose connection the I/O error handler looks after, and the
    // handler it replaced, which still takes every other connection's errors.
    static std::atomic<SdlWindow *> watched;
    static std::atomic<XIOErrorHandler> otherConnections;
};

std::atomic<SdlWindow *> SdlWindow::watched{nullptr};
std::atomic<XIOErrorHandler> SdlWindow::otherConnections{nullptr};

std::unique_ptr<SdlWindow> SdlWindow::open(std::string *error)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error)
            *error = std::string("no window can be opened: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<SdlWindow> result(new SdlWindow);
    SdlWindow &made = *result;

    int width = SCREEN_WIDTH, height = SCREEN_HEIGHT;
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 &&
        (desktop.w < width + DESKTOP_MARGIN || desktop.h < height + DESKTOP_MARGIN)) {
        width /= SMALL_WINDOW_DIVISOR;
        height /= SMALL_WINDOW_DIVISOR;
    }
    made.window = SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width, height, SDL_WINDOW_RESIZABLE);
    if (made.window)
        made.renderer = SDL_CreateRenderer(made.window, -1, 0);
    if (made.renderer) {
        SDL_RenderSetLogicalSize(made.renderer, SCREEN_WIDTH, SCREEN_HEIGHT);
        made.texture = SDL_CreateTexture(made.renderer, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH, SCREEN_HEIGHT);
    }
    if (!made.texture) {
        if (error)
            *error = std::string("no window can be opened: ") + SDL_GetError();
        return nullptr; // the destructor releases what was made
    }
    // From here on a broken connection is the window's close.
    made.watchConnection();
    windowInputOpen();
    return result;
}

SdlWindow::~SdlWindow()
{
    windowInputClose();
    if (!lost && connectionClosedByServer())
        abandonConnection();
    closing.store(true);
    // Once the connection is lost, SDL's video state stays as it is: all of
    // its release would call the dead connection.
    if (!lost) {
        if (texture)
            SDL_DestroyTexture(texture);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    SdlWindow *self = this;
    watched.compare_exchange_strong(self, nullptr);
}

void SdlWindow::show(const std::vector<u8> &rgb)
{
    SDL_UpdateTexture(texture, nullptr, rgb.data(), SCREEN_WIDTH * RGB_BYTES);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    setTitle(windowTitle());
}

void SdlWindow::setTitle(const std::string &text)
{
    if (text == title)
        return;
    title = text;
    SDL_SetWindowTitle(window, title.c_str());
}

void SdlWindow::watchConnection()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    connection = info.info.x11.display;
    // Once for the process: the library is never unloaded.
    static std::once_flag installed;
    std::call_once(installed, [] { otherConnections.store(XSetIOErrorHandler(onIoError)); });
    watched.store(this);
}

int SdlWindow::onIoError(Display *broken)
{
    SdlWindow *shown = watched.load();
    if (shown && shown->connection == broken)
        shown->connectionLost();
    // Another connection; or this one, met while the window is destroyed or
    // off the program's EE thread (a test driving the display itself): the
    // handling it had, which ends the process.
    XIOErrorHandler other = otherConnections.load();
    return other ? other(broken) : 0;
}

void SdlWindow::connectionLost()
{
    abandonConnection();
    if (closing.load())
        return;
    std::fprintf(stderr, "tarnwick: display: the window's X connection is lost: switching off\n");
    switchOffForClosedWindow();
    // On the program's EE thread this does not return: it waits for a running
    // card operation and powers the console off, which destroys this window.
    eeCheckpoint();
}

// True when the server has closed the connection (it ended, or killed the
// window) though no call has met that yet.
bool SdlWindow::connectionClosedByServer() const
{
    if (!connection)
        return false;
    pollfd server = {ConnectionNumber(connection), POLLRDHUP, 0};
    return ::poll(&server, 1, 0) == 1 && (server.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Nothing goes to the connection from now on, and the process ends without
// the libraries' teardown, which would call it too.
void SdlWindow::abandonConnection()
{
    if (!lost.exchange(true))
        ::on_exit(endWithoutTeardown, nullptr);
}

bool SdlWindow::closeRequested()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
            closed = true;
        windowInputEvent(event);
    }
    return closed;
}

} // namespace twk

// The window library's one entry, found by name when the library is loaded.
extern "C" twk::DisplayWindow *twkOpenDisplayWindow(std::string *error)
{
    return twk::SdlWindow::open(error).release();
}
