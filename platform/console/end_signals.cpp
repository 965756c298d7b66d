// Ending the program by a signal: a switch-off request, or at once when it comes again.
//
// The first signal asks the console to switch off (power.h): the entry stops
// the program, lets the card operation end, powers off and ends the process
// by the signal. The handler and the IOP core's reports on the card I/O lock
// meet in one atomic word, so the handler knows whether to say that it waits.
#include "platform/console/end_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/console/power.h"

namespace twk {
namespace {

constexpr int OPERATION_RUNNING = 1 << 0;
constexpr int END_WAITING = 1 << 1;
constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

constexpr char WAITING_TEXT[] =
    "tarnwick: stopping once the card operation has ended (signal again to stop at once)\n";

std::atomic<int> endState{0};
static_assert(std::atomic<int>::is_always_lock_free, "used by a signal handler");

// Ends the program by the signal's own default action. Async-signal-safe.
[[noreturn]] void endBySignal(int signal)
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action of these signals ends the process
}

void onEndSignal(int signal)
{
    int before = endState.fetch_or(END_WAITING);
    if (before & END_WAITING)
        endBySignal(signal);
    requestSwitchOffBySignal(signal);
    if (before & OPERATION_RUNNING) {
        ssize_t ignored = ::write(STDERR_FILENO, WAITING_TEXT, sizeof WAITING_TEXT - 1);
        (void)ignored;
    }
}

} // namespace

void endBySignalNow(int signal) { endBySignal(signal); }

void installEndSignals()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction wait {};
    wait.sa_handler = onEndSignal;
    wait.sa_flags = SA_RESTART;
    ::sigemptyset(&wait.sa_mask);
    for (int signal : END_SIGNALS)
        ::sigaddset(&wait.sa_mask, signal);
    for (int signal : END_SIGNALS)
        ::sigaction(signal, &wait, nullptr);
}

bool cardOperationRunning() { return (endState.load() & OPERATION_RUNNING) != 0; }

void cardIoLockTaken() { endState.fetch_or(OPERATION_RUNNING); }

void cardIoLockReleased() { endState.fetch_and(~OPERATION_RUNNING); }

} // namespace twk
