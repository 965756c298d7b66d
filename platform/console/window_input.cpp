// The keyboard and game controllers as the pad, the card keys and the window's title.
#include "platform/console/window_input.h"

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/console/cards.h"
#include "platform/console/pad.h"
#include "platform/ee/ee_pad.h"

namespace twk {
namespace {

// Each entry ties one scancode to one pad bit, and several keys can share a bit: Enter, keypad
// Enter and X all hold CROSS. F1 and F2 appear only in CARD_KEYS, so they hold no pad button.
struct KeyButton {
    SDL_Scancode key;
    u16 button;
};
// Keys a person finds without reading: the arrows move, Enter or X takes,
// Escape or Backspace goes back; the face buttons also by their initials.
constexpr KeyButton KEY_BUTTONS[] = {
    {SDL_SCANCODE_UP, EE_PAD_UP},
    {SDL_SCANCODE_DOWN, EE_PAD_DOWN},
    {SDL_SCANCODE_LEFT, EE_PAD_LEFT},
    {SDL_SCANCODE_RIGHT, EE_PAD_RIGHT},
    {SDL_SCANCODE_RETURN, EE_PAD_CROSS},
    {SDL_SCANCODE_KP_ENTER, EE_PAD_CROSS},
    {SDL_SCANCODE_X, EE_PAD_CROSS},
    {SDL_SCANCODE_ESCAPE, EE_PAD_TRIANGLE},
    {SDL_SCANCODE_BACKSPACE, EE_PAD_TRIANGLE},
    {SDL_SCANCODE_T, EE_PAD_TRIANGLE},
    {SDL_SCANCODE_C, EE_PAD_CIRCLE},
    {SDL_SCANCODE_S, EE_PAD_SQUARE},
    {SDL_SCANCODE_SPACE, EE_PAD_START},
    {SDL_SCANCODE_TAB, EE_PAD_SELECT},
    {SDL_SCANCODE_Q, EE_PAD_L1},
    {SDL_SCANCODE_E, EE_PAD_R1},
    {SDL_SCANCODE_1, EE_PAD_L2},
    {SDL_SCANCODE_3, EE_PAD_R2},
    {SDL_SCANCODE_Z, EE_PAD_L3},
    {SDL_SCANCODE_N, EE_PAD_R3},
};

// Pairs a game controller button with the pad bit it holds while down, looked up in
// CONTROLLER_BUTTONS on every button event.
struct ControllerButton {
    SDL_GameControllerButton button;
    u16 padButton;
};
// The face buttons by position: bottom CROSS, right CIRCLE, left SQUARE, top
// TRIANGLE, whatever the controller prints on them.
constexpr ControllerButton CONTROLLER_BUTTONS[] = {
    {SDL_CONTROLLER_BUTTON_A, EE_PAD_CROSS},
    {SDL_CONTROLLER_BUTTON_B, EE_PAD_CIRCLE},
    {SDL_CONTROLLER_BUTTON_X, EE_PAD_SQUARE},
    {SDL_CONTROLLER_BUTTON_Y, EE_PAD_TRIANGLE},
    {SDL_CONTROLLER_BUTTON_BACK, EE_PAD_SELECT},
    {SDL_CONTROLLER_BUTTON_START, EE_PAD_START},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, EE_PAD_L3},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, EE_PAD_R3},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, EE_PAD_L1},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, EE_PAD_R1},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, EE_PAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, EE_PAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, EE_PAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, EE_PAD_RIGHT},
};

// Reads an analog trigger as a digital pad button. SDL reports triggers from 0 to 32767, so the
// threshold is 10922: a value of 10922 releases the button and 10923 holds it.
struct ControllerTrigger {
    SDL_GameControllerAxis axis;
    u16 padButton;
};
constexpr ControllerTrigger CONTROLLER_TRIGGERS[] = {
    {SDL_CONTROLLER_AXIS_TRIGGERLEFT, EE_PAD_L2},
    {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, EE_PAD_R2},
};
// A trigger pulled past a third of its travel holds its button.
constexpr Sint16 TRIGGER_THRESHOLD = SDL_JOYSTICK_AXIS_MAX / 3;

// The function key and the card port it toggles; only presses act, releases are ignored.
struct CardKey {
    SDL_Scancode key;
    int port;
};
constexpr CardKey CARD_KEYS[] = {{SDL_SCANCODE_F1, 0}, {SDL_SCANCODE_F2, 1}};
// Number of ports windowTitle describes, one for each entry of CARD_KEYS.
constexpr int PORTS = 2;

// An open controller: its SDL handle, the joystick instance id that its button and axis events
// carry in which, and the pad bits this controller alone holds.
struct Controller {
    SDL_GameController *handle;
    SDL_JoystickID id;
    u16 held;
};

// Used on the EE thread only, as the window is.
u16 keysHeld = 0;
// One entry per instance id, kept so by addController.
std::vector<Controller> controllers;
// True only when SDL_InitSubSystem succeeded, so that windowInputClose quits only a subsystem that
// was started.
bool controllersOpen = false;

// ORs the bits of every controller into one mask for PadSource::Controller. If one controller
// holds CROSS and another holds CIRCLE, both are reported, and a button held on two controllers
// stays held until both let go.
void publishControllers()
{
    u16 held = 0;
    for (const Controller &controller : controllers)
        held |= controller.held;
    padHold(PadSource::Controller, held);
}

// Linear search by instance id. Gives nullptr for events from a controller that failed to open or
// has already been removed, and callers then drop the event.
Controller *controllerOf(SDL_JoystickID id)
{
    for (Controller &controller : controllers)
        if (controller.id == id)
            return &controller;
    return nullptr;
}

// deviceIndex is a position in SDL's device list, not the id that later events carry, so the
// instance id is read from the opened handle. A failed open is silently skipped.
void addController(int deviceIndex)
{
    SDL_GameController *handle = SDL_GameControllerOpen(deviceIndex);
    if (!handle)
        return;
    SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle));
    if (controllerOf(id)) {
        SDL_GameControllerClose(handle); // opened twice: the handle is counted
        return;
    }
    controllers.push_back(Controller{handle, id, 0});
}

// Here which is the instance id. After erase the iterator is invalid, hence the break.
void removeController(SDL_JoystickID id)
{
    for (auto it = controllers.begin(); it != controllers.end(); ++it)
        if (it->id == id) {
            SDL_GameControllerClose(it->handle);
            controllers.erase(it);
            break;
        }
    // Publishing even when no entry matched; after a removal this drops the buttons the removed
    // controller held.
    publishControllers();
}

// F1, F2: the card goes out, or the card file last inserted goes back in.
void toggleCard(int port)
{
    // With a card in the port the key pulls it. Otherwise the last file inserted there goes back
    // in. An empty path means there is nothing to reinsert, so the key does nothing.
    if (cardInserted(port)) {
        pullCard(port);
        return;
    }
    std::string path = cardFileOfPort(port);
    std::string error;
    if (!path.empty() && !insertCard(port, path, &error))
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
}

// Sets a key's pad bit on press and clears it on release, then publishes the whole keyboard mask.
// For example, with UP and CROSS held, releasing X leaves only UP.
void keyEvent(const SDL_KeyboardEvent &key, bool down)
{
    // Auto-repeat events are skipped, so holding F1 toggles the card only once.
    if (key.repeat)
        return;
    for (const CardKey &card : CARD_KEYS)
        if (down && key.keysym.scancode == card.key)
            toggleCard(card.port);
    for (const KeyButton &mapping : KEY_BUTTONS)
        if (key.keysym.scancode == mapping.key)
            keysHeld = static_cast<u16>(down ? keysHeld | mapping.button : keysHeld & ~mapping.button);
    // The mask is published after every key, even one that maps to no button.
    padHold(PadSource::Keyboard, keysHeld);
}

// Updates only the bits of the controller that sent the event, then republishes the OR of all
// controllers.
void controllerButtonEvent(const SDL_ControllerButtonEvent &event, bool down)
{
    Controller *controller = controllerOf(event.which);
    if (!controller)
        return;
    for (const ControllerButton &mapping : CONTROLLER_BUTTONS)
        if (event.button == mapping.button)
            controller->held = static_cast<u16>(down ? controller->held | mapping.padButton
                                                     : controller->held & ~mapping.padButton);
    publishControllers();
}

// Stick axes match no trigger entry; for them the held bits stay the same and are only
// republished.
void controllerAxisEvent(const SDL_ControllerAxisEvent &event)
{
    Controller *controller = controllerOf(event.which);
    if (!controller)
        return;
    for (const ControllerTrigger &trigger : CONTROLLER_TRIGGERS)
        if (event.axis == trigger.axis)
            controller->held = static_cast<u16>(event.value > TRIGGER_THRESHOLD
                                                    ? controller->held | trigger.padButton
                                                    : controller->held & ~trigger.padButton);
    publishControllers();
}

} // namespace

void windowInputOpen()
{
    // Without controller support the keyboard still works.
    controllersOpen = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    // Controllers already plugged in arrive as "added" events.
}

// Closes every handle before the subsystem is quit, and releases both pad sources so that no
// button stays held after the window is gone.
void windowInputClose()
{
    for (const Controller &controller : controllers)
        SDL_GameControllerClose(controller.handle);
    controllers.clear();
    keysHeld = 0;
    padHold(PadSource::Keyboard, 0);
    padHold(PadSource::Controller, 0);
    if (controllersOpen)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    controllersOpen = false;
}

void windowInputEvent(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        keyEvent(event.key, event.type == SDL_KEYDOWN);
        break;
    case SDL_WINDOWEVENT:
        // Keys let go while the window had no focus would stay held.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            keysHeld = 0;
            padHold(PadSource::Keyboard, 0);
        }
        break;
    // For added events, cdevice.which is a device index; for removed events it is an instance id,
    // which is why the two handlers take different arguments.
    case SDL_CONTROLLERDEVICEADDED:
        addController(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        removeController(event.cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        controllerButtonEvent(event.cbutton, event.type == SDL_CONTROLLERBUTTONDOWN);
        break;
    case SDL_CONTROLLERAXISMOTION:
        controllerAxisEvent(event.caxis);
        break;
    default:
        break;
    }
}

// For each port: the file name when a card is in; the name of the last file with "pulled" when the
// card is out; "no card" when no file was ever inserted there.
std::string windowTitle()
{
    std::string title = "Tarnwick";
    for (int port = 0; port < PORTS; ++port) {
        title += " | port " + std::to_string(port) + ": ";
        std::string path = cardFileOfPort(port);
        if (cardInserted(port))
            title += std::filesystem::path(path).filename().string();
        else if (!path.empty())
            title += "no card (" + std::filesystem::path(path).filename().string() + " pulled)";
        else
            title += "no card";
    }
    return title + " | F1, F2: pull or insert";
}

} // namespace twk
