// The window that shows the console's screen (SDL2), updated at every flip: the window library's entry.
#include <SDL.h>

#include "platform/console/display_internal.h"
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

    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    bool closed = false;
    std::string title;
};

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
    windowInputOpen();
    return result;
}

SdlWindow::~SdlWindow()
{
    windowInputClose();
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
