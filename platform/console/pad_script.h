// Pad scripts (TARNWICK_PAD): the steps of a script file, and the runner that plays them on the console.
//
// One step a line; '#' at the start of a word begins a comment. Time is
// counted in the console's vertical blanks, so a step that waits does so on
// the console's clock (TARNWICK_SPEED speeds it up).
//   press BUTTON...    hold the buttons until the program has read the pad
//                      twice with them held, then release them until it has
//                      read it twice with them released: exactly one new
//                      press, whenever the program next reads the pad
//   hold BUTTON...     hold the buttons (with those already held)
//   release [BUTTON...]  release them, or every button the script holds
//   wait N             N vertical blanks (at most PAD_SCRIPT_VBLANK_LIMIT, as
//                      expect's N)
//   expect TEXT [N]    wait until the EE console prints a line equal to TEXT,
//                      searching from the line after the one the previous
//                      expect matched; not within N vertical blanks (default
//                      3000): the run ends with status 3, naming the step.
//                      TEXT may be put in double quotes (a text that ends in
//                      a number, or has spaces at its ends)
//   insert PORT FILE   put a card file in port 0 or 1 (a relative FILE is
//   pull PORT          taken from the script's folder); take it out
//   unplug, plug       the pad
//   shot FILE          save the frame shown now as a PNG picture (a new or
//                      regular file; never a card file in a port, by any name)
//   quit               switch the console off (status 0) once no card
//                      operation runs; the end of the script does the same
// Buttons: SELECT L3 R3 START UP RIGHT DOWN LEFT L2 R2 L1 R1 TRIANGLE CIRCLE
// CROSS SQUARE (any case). A step that cannot be done (a press while the pad
// is unplugged, a card file that cannot go in, a picture that cannot be
// written) ends the run with status 3 as a missed expect does.
//
// A script is a regular file of at most PAD_SCRIPT_SIZE_LIMIT bytes, its lines
// at most PAD_SCRIPT_LINE_LIMIT bytes each. A message that quotes a line or a
// word of the script shows at most its first PAD_SCRIPT_QUOTE_LIMIT bytes, then
// "...", with control bytes and bytes from 0x7F as \xNN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"

namespace twk {

constexpr std::uint64_t EXPECT_DEFAULT_VBLANKS = 3000;
constexpr std::size_t PAD_SCRIPT_SIZE_LIMIT = std::size_t{4} << 20;
constexpr std::size_t PAD_SCRIPT_LINE_LIMIT = std::size_t{4} << 10;
constexpr std::size_t PAD_SCRIPT_QUOTE_LIMIT = 60;
// The most vertical blanks a wait or an expect takes: about 2.7 years of the
// console's clock; a larger number is refused rather than wrapped.
constexpr std::uint64_t PAD_SCRIPT_VBLANK_LIMIT = 0xFFFFFFFF;
// The run's status when a step fails.
constexpr int EXIT_SCRIPT_STEP_FAILED = 3;

enum class PadStepKind { Press, Hold, Release, Wait, Expect, Insert, Pull, Unplug, Plug, Shot, Quit };

struct PadStep {
    PadStepKind kind;
    int line = 0;
    std::string source; // the line as written, comment aside: for messages
    u16 buttons = 0;    // press, hold, release (0 with release: every button)
    std::uint64_t vblanks = 0; // wait; expect's limit
    std::string text;          // expect
    int port = 0;              // insert, pull
    std::string path;          // insert, shot: relative paths resolved
};

struct PadScript {
    std::string path; // the script file, for messages
    std::vector<PadStep> steps;
};

// Parses a script's text; relative files are taken from folder. False with
// *error "line N: why" at the first bad line.
bool parsePadScript(const std::string &text, const std::string &folder, PadScript *script,
                    std::string *error);
// Reads and parses a script file. False with *error "FILE: line N: why" or
// "FILE: why".
bool loadPadScript(const std::string &path, PadScript *script, std::string *error);

// The runner: boot starts it when the console has a script, power-off stops
// it.
void padScriptStart(const PadScript &script);
void padScriptStop();
// How many times a runner has looked again at what a step waits for (the
// program's reads, the console's lines, the vertical blanks): a test that
// checks that the runner did not act on something waits for two more looks.
std::uint64_t padScriptLooks();
// For tests: a routine the runner calls on its own thread before each step
// (an empty one: none). Power-off keeps it.
void padScriptBeforeEachStep(std::function<void()> routine);

} // namespace twk
