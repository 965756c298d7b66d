// Fault injection: per kind of call, a counter and the calls that fail.
#include "platform/console/faults.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace twk {
namespace {

struct Fault {
    std::uint64_t calls = 0;         // counted since the fault was set
    std::uint64_t firstFailing = 0;  // 0: none
    std::uint64_t failures = 0;
    std::function<void()> action; // run at call firstFailing, which then goes on
};

std::mutex faultMutex;
Fault faults[FAULT_KIND_COUNT];
// Whether a fault of the kind is set: a call of a kind without one (every
// call outside fault tests) is told so without taking the mutex.
std::atomic<bool> armed[FAULT_KIND_COUNT];

} // namespace

void injectFault(FaultKind kind, std::uint64_t nth, std::uint64_t failures)
{
    std::lock_guard lock(faultMutex);
    faults[static_cast<int>(kind)] = Fault{0, nth, failures, {}};
    armed[static_cast<int>(kind)].store(nth != 0);
}

void injectAction(FaultKind kind, std::uint64_t nth, std::function<void()> action)
{
    std::lock_guard lock(faultMutex);
    faults[static_cast<int>(kind)] = Fault{0, nth, 0, std::move(action)};
    armed[static_cast<int>(kind)].store(nth != 0);
}

void clearFaults()
{
    std::lock_guard lock(faultMutex);
    for (Fault &fault : faults)
        fault = Fault{};
    for (std::atomic<bool> &kind : armed)
        kind.store(false);
}

bool faultStrikes(FaultKind kind)
{
    if (!armed[static_cast<int>(kind)].load(std::memory_order_acquire))
        return false;
    std::function<void()> action;
    {
        std::lock_guard lock(faultMutex);
        Fault &fault = faults[static_cast<int>(kind)];
        if (fault.firstFailing == 0)
            return false;
        std::uint64_t call = ++fault.calls;
        if (!fault.action)
            return call >= fault.firstFailing && call - fault.firstFailing < fault.failures;
        if (call == fault.firstFailing)
            action = std::move(fault.action);
    }
    if (action)
        action();
    return false;
}

} // namespace twk
