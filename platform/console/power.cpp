// The platform's entry, switch-off requests and the EE checkpoint that carries them out.
#include "platform/console/power.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/console/iop_core.h"
#include "platform/console/machine.h"

namespace twk {
namespace {

// How often a switch-off looks again whether the card operation has ended.
constexpr std::chrono::milliseconds CARD_OPERATION_POLL{5};
constexpr int NO_REQUEST = -1;

// Written by requestSwitchOff, which a signal handler may call: lock-free.
std::atomic<int> requestedStatus{NO_REQUEST};
std::atomic<int> requestedStatusAfterOperation{NO_REQUEST};
std::atomic<int> requestedSignal{0}; // a signal's request: the process ends by it
std::atomic<bool> waitingForCardOperation{false};
// Exit statuses of a process ended by a signal count from here.
constexpr int SIGNAL_STATUS_BASE = 128;
static_assert(std::atomic<int>::is_always_lock_free);

// The program's EE thread hands its exit status to the entry here. It lives
// as long as the process: an exit() on another thread may wait on it after
// the entry has returned.
struct ProgramEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
};

ProgramEnd &programEnd()
{
    static ProgramEnd *end = new ProgramEnd;
    return *end;
}

thread_local bool onProgramThread = false;
// From the console's boot until the program's end has been handed to the entry.
std::atomic<bool> programRunning{false};
// Set by whoever powers the console off for the program's end: the program's
// EE thread, or an exit() on it or on an IOP thread.
std::atomic<bool> poweringOff{false};
std::atomic<bool> teardownSkipped{false};
// Set once the program prints the outcome of a card operation it has sent.
std::atomic<bool> outcomeFollows{false};
// The thread in the exit routine; none before the first exit().
std::atomic<std::thread::id> exitingThread{};

void finishProgram(int status)
{
    // An exit() that came while the program ran powers off itself, and ends
    // the process: this thread has nothing left to do.
    if (poweringOff.exchange(true)) {
        for (;;)
            pause();
    }
    powerOffConsole();
    ProgramEnd &end = programEnd();
    std::lock_guard lock(end.mutex);
    end.done = true;
    end.status = status;
    end.ended.notify_all();
}

// Waits until the program's end has been handed over: its status.
int waitForProgramEnd()
{
    ProgramEnd &end = programEnd();
    std::unique_lock lock(end.mutex);
    end.ended.wait(lock, [&end] { return end.done; });
    return end.status;
}

// The request alone, without a word: the first one holds.
void storeRequest(int status, int statusAfterCardOperation)
{
    int none = NO_REQUEST;
    // The second status is stored first: whoever sees the first one sees both.
    int noneAfter = NO_REQUEST;
    if (!requestedStatusAfterOperation.compare_exchange_strong(noneAfter, statusAfterCardOperation))
        return;
    requestedStatus.compare_exchange_strong(none, status);
}

[[noreturn]] void endProcess(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

// An exit() while the program runs: a library ends the process (Xlib's
// default handlers do on an error of the X connection), not the entry. It is
// taken as a switch-off: a running card operation goes on to its end, the
// console is powered off, which writes the cards back, and the process ends
// with the exit's status, or EXIT_OPERATION_NOT_REPORTED when a card
// operation had to end first. The libraries' teardown is left out: it would
// find the console's threads running, or wait for a lock the exiting thread
// holds. Past the program's end, an exit goes on as usual unless the teardown
// must be left out (endWithoutTeardown).
//
// Who powers off depends on the thread. The program's EE thread does it
// itself. An IOP thread does too: the IOP cannot go on while that thread
// stands here, so there is no card operation to wait for. Any other thread
// (the pad script's, a library's) leaves it to the program's EE thread, which
// stops at its next call into the console; it must not tear the console down
// under that thread's feet. No power-off joins the exiting thread
// (joinWouldWaitForEver).
void onExit(int status, void *)
{
    // The routine runs once: an exit() on another thread meanwhile waits here
    // for the first to end the process.
    std::thread::id none{};
    if (!exitingThread.compare_exchange_strong(none, std::this_thread::get_id()) &&
        none != std::this_thread::get_id()) {
        for (;;)
            pause();
    }
    if (!programRunning.load()) {
        if (teardownSkipped.load())
            endProcess(status);
        return;
    }
    if (coreCurrentThread()) {
        storeRequest(status, status);
    } else if (onProgramThread && cardOperationRunning()) {
        requestSwitchOff(status, EXIT_OPERATION_NOT_REPORTED);
        while (cardOperationRunning())
            std::this_thread::sleep_for(CARD_OPERATION_POLL);
        status = EXIT_OPERATION_NOT_REPORTED;
    } else {
        requestSwitchOff(status, cardOperationRunning() ? EXIT_OPERATION_NOT_REPORTED : status);
        if (!onProgramThread)
            endProcess(waitForProgramEnd());
    }
    if (!poweringOff.exchange(true)) {
        // The window may be in the middle of a call, on this very thread: it
        // is not called again.
        displayLeaveWindow();
        powerOffConsole();
    } else if (!onProgramThread) {
        // The program's EE thread powers off: its end comes.
        waitForProgramEnd();
    }
    endProcess(status);
}

} // namespace

void runExitRoutineFirst() { ::on_exit(onExit, nullptr); }

void endWithoutTeardown()
{
    teardownSkipped.store(true);
    runExitRoutineFirst();
}

int runConsoleProgram(int argc, char *argv[], ProgramMain main)
{
    requestedStatus.store(NO_REQUEST);
    requestedStatusAfterOperation.store(NO_REQUEST);
    requestedSignal.store(0);
    waitingForCardOperation.store(false);
    std::string error;
    if (!bootConsoleFromEnvironment(&error)) {
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
        return EXIT_BAD_SETTING;
    }
    installEndSignals();
    ProgramEnd &end = programEnd();
    {
        std::lock_guard lock(end.mutex);
        end.done = false;
        end.status = 0;
    }
    poweringOff.store(false);
    outcomeFollows.store(false);
    programRunning.store(true);
    static std::once_flag exitRoutine;
    std::call_once(exitRoutine, runExitRoutineFirst);
    // Detached: a program stopped by a switch-off never returns from main,
    // and its thread stays parked until the process ends.
    std::thread([argc, argv, main] {
        onProgramThread = true;
        int result = main(argc, argv);
        int status = requestedStatus.load();
        finishProgram(status == NO_REQUEST ? result : status);
    }).detach();
    int status = waitForProgramEnd();
    programRunning.store(false);
    // An exit() on another thread ends the process: returning would run the
    // process's exit beside it.
    std::thread::id exiting = exitingThread.load();
    if (exiting != std::thread::id{} && exiting != std::this_thread::get_id()) {
        for (;;)
            pause();
    }
    if (int signal = requestedSignal.load()) {
        std::fflush(nullptr);
        endBySignalNow(signal);
    }
    return status;
}

void requestSwitchOffBySignal(int signal)
{
    int status = SIGNAL_STATUS_BASE + signal;
    int none = NO_REQUEST;
    if (!requestedStatusAfterOperation.compare_exchange_strong(none, status))
        return;
    requestedSignal.store(signal);
    none = NO_REQUEST;
    requestedStatus.compare_exchange_strong(none, status);
}

void requestSwitchOff(int status, int statusAfterCardOperation)
{
    if (!switchOffRequested() && cardOperationRunning())
        std::fprintf(stderr, "tarnwick: switching off once the card operation has ended\n");
    storeRequest(status, statusAfterCardOperation);
}

bool switchOffRequested() { return requestedStatus.load() != NO_REQUEST; }

bool switchOffWaitsForCardOperation() { return waitingForCardOperation.load(); }

void programOutcomeFollows() { outcomeFollows.store(true); }

bool joinWouldWaitForEver(std::thread::id thread)
{
    return thread == std::this_thread::get_id() || thread == exitingThread.load();
}

void eeCheckpoint()
{
    if (!onProgramThread || !switchOffRequested())
        return;
    // A signal lets the program print the outcome of its card operation: it
    // ends by the signal once its main returns. Not on a console an exit()
    // is powering off.
    if (requestedSignal.load() != 0 && outcomeFollows.load() && !poweringOff.load())
        return;
    int status = requestedStatus.load();
    if (cardOperationRunning()) {
        waitingForCardOperation.store(true);
        while (cardOperationRunning())
            std::this_thread::sleep_for(CARD_OPERATION_POLL);
        status = requestedStatusAfterOperation.load();
    }
    finishProgram(status);
    for (;;)
        pause();
}

} // namespace twk
