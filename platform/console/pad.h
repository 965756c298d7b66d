// The pad in port 0, slot 0 as the console sees it: plugged or not, the buttons held, its state, reads.
//
// Behind platform/ee/ee_pad.h. Three sources hold buttons: the window's
// keyboard, a game controller, a pad script; the pad reports every button
// that any of them holds. Timing is counted in the console's vertical blanks
// (50 a console second), so TARNWICK_SPEED speeds it up with the rest.
//
// A pad plugged in (at boot, or later) is looked for during
// PAD_LOOKING_VBLANKS vertical blanks, then stable. A main-mode change keeps
// it busy for PAD_BUSY_VBLANKS. Only a stable pad delivers data.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/types.h"
#include "platform/console/console.h"

namespace twk {

constexpr std::uint64_t VBLANKS_PER_SECOND = 50;
constexpr std::uint64_t VBLANK_MICROS = 1000000 / VBLANKS_PER_SECOND;
constexpr std::uint64_t PAD_LOOKING_VBLANKS = 3;
constexpr std::uint64_t PAD_BUSY_VBLANKS = 1;

// Vertical blanks since boot.
std::uint64_t consoleVerticalBlanks();

enum class PadSource { Keyboard, Controller, Script };
constexpr int PAD_SOURCE_COUNT = 3;

void padBoot();
void padShutdown();

// The buttons a source holds, active high (EE_PAD_* bits).
void padHold(PadSource source, u16 held);
// The same, returning padReadCount() as it stood then: every later read sees
// these buttons.
std::uint64_t padHoldCountingReads(PadSource source, u16 held);
u16 padHeld(PadSource source);
void padPlug();
void padUnplug();
bool padPlugged();

// What the EE's pad library asks (platform/ee/ee_pad.h).
s32 padState();
// Reads the buttons held now into the EE's record; false when the pad is not
// stable. A read that delivers counts.
bool padRead(u16 *buttonWord);
bool padSetMainMode();

// Reads that delivered data since boot.
std::uint64_t padReadCount();
// Waits until padReadCount() reaches count, the console powers off, or the
// host deadline passes; true when the count was reached.
bool padWaitForReads(std::uint64_t count, std::chrono::steady_clock::time_point deadline);

} // namespace twk
