// Switching the console on and off: the platform's entry that runs a program, and switch-off requests.
//
// The entry plays the console's start code. It reads the settings, boots the
// console, runs the program's main on the EE thread, and powers the console
// off with the program's result. No other part of the platform ends the
// process.
//
// Switching off from outside the program (a person closes the window, a pad
// script says quit, the process gets a signal) is a request. The program is
// stopped at its next call into the EE interface; if a card operation is
// running then, the IOP goes on until it has ended, so no card is left half
// written. The console is then powered off and the entry returns the status
// that the request named. A request that had to wait for a card operation
// returns its second status: the program never got to report the
// operation's result.
#pragma once

#include <thread>

#include "platform/console/end_signals.h" // cardOperationRunning

namespace twk {

// The program's entry point, as the system's code writes it.
using ProgramMain = int (*)(int argc, char *argv[]);

// Exit status of the entry when a setting is wrong (the message, naming the
// setting, goes to standard error).
constexpr int EXIT_BAD_SETTING = 2;
// The usual status of a switch-off that cut a program short of reporting a
// card operation's result, or that followed a failed one: the command line's
// "failed" status.
constexpr int EXIT_OPERATION_NOT_REPORTED = 2;

// Reads the settings, boots the console, runs main on the EE thread and
// returns its result once the console is powered off, or the status of a
// switch-off request.
int runConsoleProgram(int argc, char *argv[], ProgramMain main);

// Asks the console to switch off (see above), saying so on standard error when
// a card operation runs. The first request holds; later ones change nothing.
void requestSwitchOff(int status, int statusAfterCardOperation);
// The same for a signal, without a word: once powered off, the entry ends the
// process by the signal itself. Async-signal-safe.
void requestSwitchOffBySignal(int signal);
bool switchOffRequested();
// True once the program's EE thread, stopped by a switch-off, waits at its
// checkpoint for the running card operation (for tests).
bool switchOffWaitsForCardOperation();

// exit() called while a program runs (a library ending the process) is a
// switch-off too: a running card operation ends, the console powers off, and
// the process ends with the exit's status, EXIT_OPERATION_NOT_REPORTED when a
// card operation had to end first, without the libraries' teardown. So on
// any thread: an IOP thread's exit() powers off at once (the IOP cannot go
// on without it), another thread's waits for the program's EE thread to stop
// and power off. The routine runs once: an exit() on a second thread waits
// for the first to end the process. It runs among the process's exit
// routines: this puts it first again, before those of libraries loaded since
// (the window's).
void runExitRoutineFirst();
// From now on the process ends at exit() without the libraries' teardown,
// the program's end included: a window whose connection is gone leaves its
// libraries no way to end cleanly.
void endWithoutTeardown();

// True for a thread the power-off must not join: the calling thread itself,
// or the thread that ends the process in exit(), which never returns. The
// process's end takes it instead.
bool joinWouldWaitForEver(std::thread::id thread);

// From now on the program prints the outcome of the card operation it has
// sent: a switch-off by a signal lets it run on to the end of its main, and
// the process ends by the signal then. Any other switch-off stops it at its
// next call, as before.
void programOutcomeFollows();

// Every call of the EE interface passes here first. On the program's EE
// thread, once a switch-off has been requested, it does not return (but for
// a signal's once the outcome follows): it waits for the card operation,
// powers off and hands the status to the entry.
// Elsewhere (a test driving the EE interface itself) it returns at once.
void eeCheckpoint();

} // namespace twk
