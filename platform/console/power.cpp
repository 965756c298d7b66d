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

// The program's EE thread hands its exit status to the entry here.
struct ProgramEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
};
ProgramEnd *programEnd = nullptr; // while runConsoleProgram runs

thread_local bool onProgramThread = false;

void finishProgram(int status)
{
    powerOffConsole();
    std::lock_guard lock(programEnd->mutex);
    programEnd->done = true;
    programEnd->status = status;
    programEnd->ended.notify_all();
}

} // namespace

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
    ProgramEnd end;
    programEnd = &end;
    // Detached: a program stopped by a switch-off never returns from main,
    // and its thread stays parked until the process ends.
    std::thread([argc, argv, main] {
        onProgramThread = true;
        int result = main(argc, argv);
        int status = requestedStatus.load();
        finishProgram(status == NO_REQUEST ? result : status);
    }).detach();
    std::unique_lock lock(end.mutex);
    end.ended.wait(lock, [&end] { return end.done; });
    programEnd = nullptr;
    if (int signal = requestedSignal.load()) {
        std::fflush(nullptr);
        endBySignalNow(signal);
    }
    return end.status;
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
    int none = NO_REQUEST;
    // The second status is stored first: whoever sees the first one sees both.
    int noneAfter = NO_REQUEST;
    if (!requestedStatusAfterOperation.compare_exchange_strong(noneAfter, statusAfterCardOperation))
        return;
    requestedStatus.compare_exchange_strong(none, status);
}

bool switchOffRequested() { return requestedStatus.load() != NO_REQUEST; }

bool switchOffWaitsForCardOperation() { return waitingForCardOperation.load(); }

void eeCheckpoint()
{
    if (!onProgramThread || !switchOffRequested())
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
