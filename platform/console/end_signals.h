// Ending the program by a signal without cutting a card operation short.
//
// A card operation holds the card driver's I/O lock from before its first
// transfer until after its last; the IOP core tells this part when that lock
// is taken and given back. While it is held, SIGINT, SIGTERM and SIGHUP wait:
// the first says so once on standard error and ends the program, with the
// signal's usual status, as soon as the lock is given back; a second one ends
// it at once. With no operation running they end the program at once, as by
// default. Writes to a closed standard output (SIGPIPE) only fail.
#pragma once

namespace twk {

// Installs the handlers above; for the programs, not for tests that boot
// consoles themselves.
void installEndSignals();

// True while a card operation holds the card driver's I/O lock.
bool cardOperationRunning();

// The IOP core's reports on the card driver's I/O lock. When a signal waits
// for the operation's end, the release ends the program.
void cardIoLockTaken();
void cardIoLockReleased();

} // namespace twk
