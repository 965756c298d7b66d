// The window's keys and controllers as the pad, the card keys and the title, from SDL events made here.
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/console/cards.h"
#include "platform/console/pad.h"
#include "platform/console/window_input.h"
#include "platform/ee/ee_pad.h"
#include "tests/support/test_console.h"

namespace {

using twk::PadSource;

// Builds a bare keyboard event: value-initialisation zeroes every field, and only the type, the
// scancode and the repeat flag are set, so the input code must need nothing else from a key event
// for these tests to pass.
SDL_Event key(SDL_Scancode code, bool down, bool repeat = false)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.scancode = code;
    event.key.repeat = repeat ? 1 : 0;
    return event;
}

class WindowInputTest : public ::testing::Test {
protected:
    // TearDown closes the window input after every test, also after the key tests that never
    // opened it, so held buttons from one test are not carried into the next.
    void TearDown() override { twk::windowInputClose(); }
    twk::test::TestConsole console;
};

TEST_F(WindowInputTest, KeysHoldPadButtonsWhileDown)
{
    struct {
        SDL_Scancode key;
        u16 button;
    } cases[] = {
        {.key = SDL_SCANCODE_UP, .button = EE_PAD_UP},
        {.key = SDL_SCANCODE_DOWN, .button = EE_PAD_DOWN},
        {.key = SDL_SCANCODE_LEFT, .button = EE_PAD_LEFT},
        {.key = SDL_SCANCODE_RIGHT, .button = EE_PAD_RIGHT},
        {.key = SDL_SCANCODE_RETURN, .button = EE_PAD_CROSS},
        {.key = SDL_SCANCODE_X, .button = EE_PAD_CROSS},
        {.key = SDL_SCANCODE_ESCAPE, .button = EE_PAD_TRIANGLE},
        {.key = SDL_SCANCODE_BACKSPACE, .button = EE_PAD_TRIANGLE},
        {.key = SDL_SCANCODE_C, .button = EE_PAD_CIRCLE},
        {.key = SDL_SCANCODE_S, .button = EE_PAD_SQUARE},
        {.key = SDL_SCANCODE_SPACE, .button = EE_PAD_START},
        {.key = SDL_SCANCODE_TAB, .button = EE_PAD_SELECT},
        {.key = SDL_SCANCODE_Q, .button = EE_PAD_L1},
        {.key = SDL_SCANCODE_E, .button = EE_PAD_R1},
        {.key = SDL_SCANCODE_1, .button = EE_PAD_L2},
        {.key = SDL_SCANCODE_3, .button = EE_PAD_R2},
        {.key = SDL_SCANCODE_Z, .button = EE_PAD_L3},
        {.key = SDL_SCANCODE_N, .button = EE_PAD_R3},
    };
    // Each key is pressed and released on its own, and the keyboard source must read 0 after each
    // release, so a key that sets an extra bit or leaves one held fails at that key; Return and X
    // both giving cross shows that two keys may share a button.
    for (const auto &c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        twk::windowInputEvent(key(c.key, true));
        EXPECT_EQ(twk::padHeld(PadSource::Keyboard), c.button);
        twk::windowInputEvent(key(c.key, false));
        EXPECT_EQ(twk::padHeld(PadSource::Keyboard), 0);
    }

    // Two at once; losing the focus lets every key go.
    twk::windowInputEvent(key(SDL_SCANCODE_UP, true));
    // Held keys combine as bits: up and Return together read EE_PAD_UP | EE_PAD_CROSS.
    twk::windowInputEvent(key(SDL_SCANCODE_RETURN, true));
    // A key-down marked as a repeat must neither toggle nor re-add its button, so the mask stays
    // the same.
    twk::windowInputEvent(key(SDL_SCANCODE_RETURN, true, true)); // auto-repeat: nothing new
    EXPECT_EQ(twk::padHeld(PadSource::Keyboard), EE_PAD_UP | EE_PAD_CROSS);
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // Losing the focus clears the keyboard source with no key-up events, so keys released while
    // the window had no focus do not stay held.
    twk::windowInputEvent(focus);
    EXPECT_EQ(twk::padHeld(PadSource::Keyboard), 0);
}

TEST_F(WindowInputTest, FunctionKeysPullAndInsertTheCardsAndTheTitleFollows)
{
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing a folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("twk-window-input-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string path = (folder / "mine.ps2").string();
    std::string error;
    ASSERT_TRUE(twk::createCardFile(path, twk::CardKind::PS2, 64, &error)) << error;
    ASSERT_TRUE(twk::insertCard(0, path, &error)) << error;
    // The title lists both ports and the file name of the card in each, so it is checked right
    // after the insert.
    EXPECT_EQ(twk::windowTitle(), "Tarnwick | port 0: mine.ps2 | port 1: no card | F1, F2: pull or insert");

    // The card key acts on key-down: the later press alone puts the card back, so this release
    // must do nothing.
    twk::windowInputEvent(key(SDL_SCANCODE_F1, true));
    twk::windowInputEvent(key(SDL_SCANCODE_F1, false));
    EXPECT_FALSE(twk::cardInserted(0));
    EXPECT_EQ(twk::windowTitle(),
              "Tarnwick | port 0: no card (mine.ps2 pulled) | port 1: no card | F1, F2: pull or insert");
    twk::windowInputEvent(key(SDL_SCANCODE_F1, true));
    EXPECT_TRUE(twk::cardInserted(0)) << "the same file goes back in";
    // F2 on port 1, which never held a card, has no file to put back, so the port stays empty.
    twk::windowInputEvent(key(SDL_SCANCODE_F2, true));
    EXPECT_FALSE(twk::cardInserted(1)) << "port 1 never held a card";
    EXPECT_EQ(twk::padHeld(PadSource::Keyboard), 0) << "card keys hold no pad button";
    // The card is pulled before the folder holding its file is removed.
    twk::pullCard(0);
    std::filesystem::remove_all(folder);
}

// Events SDL has for us, handed to the window's input as the window does at a flip.
void pumpEvents()
{
    // SDL_PumpEvents gathers pending device changes into SDL's queue and the loop drains it, so
    // every change made to the virtual device so far has reached the window input when this
    // returns.
    SDL_PumpEvents();
    for (SDL_Event event; SDL_PollEvent(&event);)
        twk::windowInputEvent(event);
}

// A game controller plugged in as SDL's virtual device: its buttons and
// triggers hold the pad's buttons by position; unplugged, it lets them go.
TEST_F(WindowInputTest, AControllersButtonsAndTriggersHoldPadButtons)
{
    // Only this test opens the window input; the key tests hand it events directly.
    twk::windowInputOpen();
    SDL_VirtualJoystickDesc device{};
    device.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    device.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // The virtual device has one axis and one button for each controller axis and button, so the
    // controller enum values can be used directly as the device's button and axis indexes.
    device.naxes = SDL_CONTROLLER_AXIS_MAX;
    device.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    int index = SDL_JoystickAttachVirtualEx(&device);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    ASSERT_NE(joystick, nullptr) << SDL_GetError();
    // Pumping here delivers the device's arrival before any button is set.
    pumpEvents();

    struct {
        SDL_GameControllerButton button;
        u16 padButton;
    } buttons[] = {
        {.button = SDL_CONTROLLER_BUTTON_A, .padButton = EE_PAD_CROSS},
        {.button = SDL_CONTROLLER_BUTTON_B, .padButton = EE_PAD_CIRCLE},
        {.button = SDL_CONTROLLER_BUTTON_X, .padButton = EE_PAD_SQUARE},
        {.button = SDL_CONTROLLER_BUTTON_Y, .padButton = EE_PAD_TRIANGLE},
        {.button = SDL_CONTROLLER_BUTTON_BACK, .padButton = EE_PAD_SELECT},
        {.button = SDL_CONTROLLER_BUTTON_START, .padButton = EE_PAD_START},
        {.button = SDL_CONTROLLER_BUTTON_LEFTSTICK, .padButton = EE_PAD_L3},
        {.button = SDL_CONTROLLER_BUTTON_RIGHTSTICK, .padButton = EE_PAD_R3},
        {.button = SDL_CONTROLLER_BUTTON_LEFTSHOULDER, .padButton = EE_PAD_L1},
        {.button = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, .padButton = EE_PAD_R1},
        {.button = SDL_CONTROLLER_BUTTON_DPAD_UP, .padButton = EE_PAD_UP},
        {.button = SDL_CONTROLLER_BUTTON_DPAD_DOWN, .padButton = EE_PAD_DOWN},
        {.button = SDL_CONTROLLER_BUTTON_DPAD_LEFT, .padButton = EE_PAD_LEFT},
        {.button = SDL_CONTROLLER_BUTTON_DPAD_RIGHT, .padButton = EE_PAD_RIGHT},
    };
    for (const auto &b : buttons) {
        SCOPED_TRACE(SDL_GameControllerGetStringForButton(b.button));
        // The controller button enum value is used as the raw button index; the test relies on the
        // virtual controller mapping buttons by that same index.
        SDL_JoystickSetVirtualButton(joystick, b.button, SDL_PRESSED);
        pumpEvents();
        EXPECT_EQ(twk::padHeld(PadSource::Controller), b.padButton);
        SDL_JoystickSetVirtualButton(joystick, b.button, SDL_RELEASED);
        pumpEvents();
        EXPECT_EQ(twk::padHeld(PadSource::Controller), 0);
    }

    // A trigger holds its button past a third of its travel.
    struct {
        SDL_GameControllerAxis axis;
        Sint16 value;
        u16 padButton;
    } triggers[] = {
        {.axis = SDL_CONTROLLER_AXIS_TRIGGERLEFT, .value = SDL_JOYSTICK_AXIS_MAX / 4,
         .padButton = 0},
        {.axis = SDL_CONTROLLER_AXIS_TRIGGERLEFT, .value = SDL_JOYSTICK_AXIS_MAX / 2,
         .padButton = EE_PAD_L2},
        {.axis = SDL_CONTROLLER_AXIS_TRIGGERLEFT, .value = 0, .padButton = 0},
        {.axis = SDL_CONTROLLER_AXIS_TRIGGERRIGHT, .value = SDL_JOYSTICK_AXIS_MAX,
         .padButton = EE_PAD_R2},
    };
    for (const auto &t : triggers) {
        SCOPED_TRACE(t.value);
        // The device's axis spans the whole range; the controller's trigger
        // reads its upper half.
        SDL_JoystickSetVirtualAxis(joystick, t.axis,
                                   Sint16(2 * t.value + SDL_JOYSTICK_AXIS_MIN));
        pumpEvents();
        EXPECT_EQ(twk::padHeld(PadSource::Controller), t.padButton);
    }

    SDL_JoystickClose(joystick);
    // Closing and detaching the device, then pumping, delivers its removal, and the controller
    // source must drop to 0 without any release events.
    SDL_JoystickDetachVirtual(index);
    pumpEvents();
    EXPECT_EQ(twk::padHeld(PadSource::Controller), 0) << "an unplugged controller holds nothing";
}

} // namespace
