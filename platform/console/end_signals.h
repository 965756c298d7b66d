// Ending the program by a signal without cutting a card operation short.
//
// A card operation holds the card driver's I/O lock from before its first
// transfer until after its last; the IOP core tells this part when that lock
// is taken and given back. SIGINT, SIGTERM and SIGHUP switch the console off
// (power.h): the program stops at its next platform call, a running card
// operation reaches its end (the first signal says so once on standard
// error), and the entry ends the process by the signal, so that it has the
// signal's usual status. A program that prints the outcome of the card
// operation it has sent runs on to its end first (programOutcomeFollows). A
// second one ends it at once. Writes to a closed standard output (SIGPIPE)
// only fail.
#pragma once

namespace twk {

// Installs the handlers above; for the programs, not for tests that boot
// consoles themselves.
void installEndSignals();

// True while a card operation holds the card driver's I/O lock.
bool cardOperationRunning();

// The IOP core's reports on the card driver's I/O lock.
void cardIoLockTaken();
void cardIoLockReleased();

// Ends the process by the signal's default action. Async-signal-safe.
[[noreturn]] void endBySignalNow(int signal);

} // namespace twk
