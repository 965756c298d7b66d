// The window's X errors, on an X server of its own (Xvfb): only a missing window is its loss.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/console/display_internal.h"
#include "platform/console/power.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"
#include "tests/support/x_server.h"

namespace {

// The window the window library opened, as X knows it.
bool xWindowOf(Display **display, Window *window)
{
    constexpr Uint32 FEW_WINDOW_IDS = 16;
    for (Uint32 id = 1; id <= FEW_WINDOW_IDS; ++id) {
        SDL_Window *made = SDL_GetWindowFromID(id);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (made && SDL_GetWindowWMInfo(made, &info) && info.subsystem == SDL_SYSWM_X11) {
            *display = info.info.x11.display;
            *window = info.info.x11.window;
            return true;
        }
    }
    return false;
}

class WindowErrorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *value = std::getenv("DISPLAY"))
            savedDisplay = value;
        ASSERT_TRUE(x.up) << twk::test::readText(folder.file("xvfb.txt"));
        ::setenv("DISPLAY", x.display.c_str(), 1);
    }
    void TearDown() override
    {
        if (savedDisplay)
            ::setenv("DISPLAY", savedDisplay->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    twk::test::TempFolder folder{"twk-window-errors"};
    twk::test::XServer x{folder.path()};
    std::optional<std::string> savedDisplay;
    twk::test::TestConsole console;
};

// A focus request refused with BadMatch (the window is not viewable) names
// the window, but the window is there: the error is logged, the window goes
// on, and the console is not switched off. (A missing window, BadWindow or
// BadDrawable, is the window's close: ui_window_lost_test.)
TEST_F(WindowErrorsTest, AnErrorOtherThanAMissingWindowIsLoggedAndTheWindowGoesOn)
{
    std::string error;
    std::unique_ptr<twk::DisplayWindow> window = twk::openDisplayWindow(&error);
    ASSERT_TRUE(window) << error;
    Display *display = nullptr;
    Window xWindow = 0;
    ASSERT_TRUE(xWindowOf(&display, &xWindow));

    testing::internal::CaptureStderr();
    XUnmapWindow(display, xWindow);
    XSetInputFocus(display, xWindow, RevertToNone, CurrentTime);
    XSync(display, False);
    const bool closed = window->closeRequested();
    const std::string message = testing::internal::GetCapturedStderr();

    EXPECT_NE(message.find("tarnwick: display: X error BadMatch"), std::string::npos) << message;
    EXPECT_EQ(message.find("destroyed"), std::string::npos) << message;
    EXPECT_FALSE(closed);
    EXPECT_FALSE(twk::switchOffRequested());
    // The window stays open to the process's end: its close would unload
    // the GL driver, which ThreadSanitizer does not allow of a library it
    // has a suppression for (tests/tsan.supp).
    static twk::DisplayWindow *const kept = window.release();
    (void)kept;
}

} // namespace
