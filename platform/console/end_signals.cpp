// Ending the program by a signal: at once, or at the end of the running card operation.
//
// The handler and the IOP thread that gives the card I/O lock back meet in one
// atomic word, so whichever comes second sees what the other did: a signal
// that finds no operation running ends the program itself, and a release that
// finds a signal waiting ends it instead.
#include "platform/console/end_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace twk {
namespace {

constexpr int OPERATION_RUNNING = 1 << 0;
constexpr int END_WAITING = 1 << 1;
constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

constexpr char WAITING_TEXT[] =
    "tarnwick: stopping once the card operation has ended (signal again to stop at once)\n";

std::atomic<int> endState{0};
std::atomic<int> waitingSignal{0};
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
    int expected = 0;
    waitingSignal.compare_exchange_strong(expected, signal);
    int before = endState.fetch_or(END_WAITING);
    if (!(before & OPERATION_RUNNING) || (before & END_WAITING))
        endBySignal(signal);
    ssize_t ignored = ::write(STDERR_FILENO, WAITING_TEXT, sizeof WAITING_TEXT - 1);
    (void)ignored;
}

} // namespace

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

void cardIoLockReleased()
{
    int before = endState.fetch_and(~OPERATION_RUNNING);
    if (before & END_WAITING)
        endBySignal(waitingSignal.load());
}

} // namespace twk
