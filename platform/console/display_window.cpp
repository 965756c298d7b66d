// The window that shows the console's screen (SDL2), updated at every flip: the window library's entry.
//
// On X11 the window can go away under the program while it runs. Its
// connection can break: the X server ends, or the window is killed
// (XKillClient closes the connection); the next Xlib call on it then calls
// Xlib's I/O error handler. Or the window alone is destroyed from outside
// (another client's XDestroyWindow, as `xdotool windowclose` or a window
// manager does) while the connection lives: the next call on it, the GL
// driver's as often as SDL's, gets a protocol error (BadWindow, BadDrawable)
// naming it, and the server sends DestroyNotify (other protocol errors leave
// the window as it is). The default handlers of both kinds of error end the
// process at once, in the middle of a card operation if one runs; a handler
// that returns lets SDL and the GL driver go on with a half-done call, and
// they crash (the GL driver takes the sizes of a window it could not look up
// from a reply that never came). The handlers installed here take either as
// the window's close and never return. They run on the
// program's EE thread, the one that makes every call on the window: the
// thread stops there as it would at its next platform call after a close
// (power.h), a running card operation ends, the console powers off, and the
// window is destroyed without another call on the connection. The thread
// stays inside Xlib, holding the connection's lock, which the GL library's
// teardown at the process's end would wait for: the process ends without
// that teardown. DestroyNotify met first among the window's events is the
// same close, before any call meets the error.
//
// A window that goes away while the console switches off for another reason
// (a signal, a pad script's quit) is not called by the window's destruction
// either: a destroyed one is looked up before, and its errors met then are
// taken in silence; a connection that breaks during it ends the process as
// Xlib does.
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
    static int onProtocolError(Display *connection, XErrorEvent *error);
    void connectionLost();
    void destroyedFromOutside(const char *why);
    bool connectionClosedByServer() const;
    bool destroyedBeforeClosing();
    void abandonConnection();

    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    bool closed = false;
    std::string title;
    Display *connection = nullptr; // on X11
    ::Window xWindow = 0;           // the window on that connection
    // No call goes to SDL's video or the connection any more: the connection
    // is lost, or the window was destroyed from outside.
    std::atomic<bool> abandoned{false};
    std::atomic<bool> destroyed{false}; // from outside, seen by an error or an event
    std::atomic<bool> closing{false};   // the destructor runs

    // The window whose connection the error handlers look after, and the
    // handlers they replaced, which still take every other connection's
    // errors and the errors on other resources.
    static std::atomic<SdlWindow *> watched;
    static std::atomic<XIOErrorHandler> otherConnections;
    static std::atomic<XErrorHandler> otherErrors;
};

std::atomic<SdlWindow *> SdlWindow::watched{nullptr};
std::atomic<XIOErrorHandler> SdlWindow::otherConnections{nullptr};
std::atomic<XErrorHandler> SdlWindow::otherErrors{nullptr};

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
    // An exit() of the window system's libraries keeps a card operation whole.
    runExitRoutineFirst();
    return result;
}

SdlWindow::~SdlWindow()
{
    windowInputClose();
    // From here on the error handlers leave this thread alone: it is the
    // power-off that destroys the window.
    closing.store(true);
    if (!abandoned && (connectionClosedByServer() || destroyedBeforeClosing()))
        abandonConnection();
    // Once the connection is lost or the window destroyed, SDL's video state
    // stays as it is: all of its release would call the dead connection or
    // the missing window.
    if (!abandoned) {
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
    if (abandoned)
        return;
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
    xWindow = info.info.x11.window;
    // Once for the process: the library is never unloaded.
    static std::once_flag installed;
    std::call_once(installed, [] {
        otherConnections.store(XSetIOErrorHandler(onIoError));
        otherErrors.store(XSetErrorHandler(onProtocolError));
    });
    watched.store(this);
    // The X events reach closeRequested too, DestroyNotify among them.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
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

// Only a missing window (BadWindow) or drawable (BadDrawable) named as this
// window says that it was destroyed. Any other error on its connection (a
// focus request refused with BadMatch while the window is not viewable, an
// error on another resource) leaves the window as it is: it is logged, and
// the call that met it goes on. An error on another connection has the
// handling it had (SDL's, then Xlib's, which ends the process; power.h keeps
// a card operation whole then).
int SdlWindow::onProtocolError(Display *connection, XErrorEvent *error)
{
    SdlWindow *shown = watched.load();
    if (shown && shown->connection == connection) {
        char text[80] = "";
        XGetErrorText(connection, error->error_code, text, sizeof text);
        const bool missing = error->error_code == BadWindow || error->error_code == BadDrawable;
        if (!missing || shown->xWindow == 0 || error->resourceid != shown->xWindow) {
            std::fprintf(stderr, "tarnwick: display: X error %s (request %d.%d, resource 0x%lx): "
                                 "going on\n",
                         text, error->request_code, error->minor_code, error->resourceid);
            return 0;
        }
        shown->destroyedFromOutside(text);
        // Met while the window is destroyed: the destruction looks no further.
        if (shown->closing.load())
            return 0;
    }
    XErrorHandler other = otherErrors.load();
    return other ? other(connection, error) : 0;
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

// The window was destroyed from outside while its connection lives: as the
// connection's loss, the window's close.
void SdlWindow::destroyedFromOutside(const char *why)
{
    const bool first = !destroyed.exchange(true);
    abandonConnection();
    if (closing.load())
        return;
    if (first)
        std::fprintf(stderr, "tarnwick: display: the window was destroyed from outside (%s): "
                             "switching off\n", why);
    switchOffForClosedWindow();
    // On the program's EE thread this does not return (see connectionLost).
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

// True when the window was destroyed from outside though no call on it has
// been made since: it is looked up, and the error handler takes the answer
// that it is missing.
bool SdlWindow::destroyedBeforeClosing()
{
    if (!connection || destroyed)
        return destroyed;
    XWindowAttributes attributes;
    return XGetWindowAttributes(connection, xWindow, &attributes) == 0 || destroyed;
}

// Nothing goes to the connection from now on, and the process ends without
// the libraries' teardown, which would call it too.
void SdlWindow::abandonConnection()
{
    if (!abandoned.exchange(true))
        endWithoutTeardown();
}

bool SdlWindow::closeRequested()
{
    SDL_Event event;
    while (!abandoned && SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
            closed = true;
        if (event.type == SDL_SYSWMEVENT && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent &x = event.syswm.msg->msg.x11.event;
            if (x.type == DestroyNotify && x.xdestroywindow.window == xWindow) {
                // No call has met the missing window yet: none will.
                if (!destroyed.exchange(true))
                    std::fprintf(stderr, "tarnwick: display: the window was destroyed from "
                                         "outside: switching off\n");
                abandonConnection();
            }
        }
        windowInputEvent(event);
    }
    return closed || abandoned;
}

} // namespace twk

// The window library's one entry, found by name when the library is loaded.
extern "C" twk::DisplayWindow *twkOpenDisplayWindow(std::string *error)
{
    return twk::SdlWindow::open(error).release();
}

// Whether the window system can be reached: SDL's video set up and let go.
// When no window system answers, SDL falls back to a driver that shows
// nothing (offscreen, dummy): that is no window either.
extern "C" bool twkWindowSystemReachable(std::string *error)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error)
            *error = std::string("no window can be opened: ") + SDL_GetError();
        return false;
    }
    const std::string driver = SDL_GetCurrentVideoDriver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (driver == "offscreen" || driver == "dummy") {
        if (error)
            *error = "no window can be opened: no window system answers, only SDL's " + driver +
                     " driver, which shows nothing";
        return false;
    }
    return true;
}
