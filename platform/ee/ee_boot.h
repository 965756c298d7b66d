// Lazy boot: the EE programs' first platform call boots the console.
#pragma once

namespace twk {

// Boots a console from the TARNWICK_* settings when none is booted, and powers
// it off when the program exits. On a bad setting prints "tarnwick: <message>"
// on standard error and exits with status 2.
void ensureConsole();

} // namespace twk
