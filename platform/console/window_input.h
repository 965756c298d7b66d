// What a person does at the window: the keyboard and game controllers as the pad, keys that pull and insert cards, the title.
//
// The window's events are handled on the EE thread, at every flip
// (display_window.cpp hands each one over). Keys and controller buttons hold
// pad buttons while they are down (the table in window_input.cpp, shown in
// the README). F1 and F2 pull the card of port 0 and port 1 out, or put the
// card file last inserted there back in. The title says what each port holds.
#pragma once

#include <string>

// SDL2's event, declared here so that the header needs no SDL include.
union SDL_Event;

namespace twk {

// The window opened / closes: game controllers are looked for / let go, and
// every button the keyboard and the controllers held is released.
void windowInputOpen();
void windowInputClose();
void windowInputEvent(const SDL_Event &event);

// "Tarnwick | port 0: card0.ps2 | port 1: no card | F1, F2: pull or insert"
std::string windowTitle();

} // namespace twk
