// The window that shows the console's screen (SDL2), updated at every flip.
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

struct DisplayWindow::Impl {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    bool closed = false;
    std::string title;
};

std::unique_ptr<DisplayWindow> DisplayWindow::open(std::string *error)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error)
            *error = std::string("no window can be opened: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<DisplayWindow> result(new DisplayWindow);
    result->impl_ = std::make_unique<Impl>();
    Impl &impl = *result->impl_;

    int width = SCREEN_WIDTH, height = SCREEN_HEIGHT;
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 &&
        (desktop.w < width + DESKTOP_MARGIN || desktop.h < height + DESKTOP_MARGIN)) {
        width /= SMALL_WINDOW_DIVISOR;
        height /= SMALL_WINDOW_DIVISOR;
    }
    impl.window = SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width, height, SDL_WINDOW_RESIZABLE);
    if (impl.window)
        impl.renderer = SDL_CreateRenderer(impl.window, -1, 0);
    if (impl.renderer) {
        SDL_RenderSetLogicalSize(impl.renderer, SCREEN_WIDTH, SCREEN_HEIGHT);
        impl.texture = SDL_CreateTexture(impl.renderer, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH, SCREEN_HEIGHT);
    }
    if (!impl.texture) {
        if (error)
            *error = std::string("no window can be opened: ") + SDL_GetError();
        return nullptr; // the destructor releases what was made
    }
    windowInputOpen();
    return result;
}

DisplayWindow::~DisplayWindow()
{
    if (!impl_)
        return;
    windowInputClose();
    if (impl_->texture)
        SDL_DestroyTexture(impl_->texture);
    if (impl_->renderer)
        SDL_DestroyRenderer(impl_->renderer);
    if (impl_->window)
        SDL_DestroyWindow(impl_->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void DisplayWindow::show(const std::vector<u8> &rgb)
{
    SDL_UpdateTexture(impl_->texture, nullptr, rgb.data(), SCREEN_WIDTH * RGB_BYTES);
    SDL_RenderClear(impl_->renderer);
    SDL_RenderCopy(impl_->renderer, impl_->texture, nullptr, nullptr);
    SDL_RenderPresent(impl_->renderer);
}

void DisplayWindow::setTitle(const std::string &title)
{
    if (title == impl_->title)
        return;
    impl_->title = title;
    SDL_SetWindowTitle(impl_->window, title.c_str());
}

bool DisplayWindow::closeRequested()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
            impl_->closed = true;
        windowInputEvent(event);
    }
    return impl_->closed;
}

} // namespace twk
