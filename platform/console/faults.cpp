// Fault injection: per kind of call, a counter and the calls that fail.
#include "platform/console/faults.h"

#include <mutex>

namespace twk {
namespace {

struct Fault {
    std::uint64_t calls = 0;         // counted since the fault was set
    std::uint64_t firstFailing = 0;  // 0: none
    std::uint64_t failures = 0;
};

std::mutex faultMutex;
Fault faults[FAULT_KIND_COUNT];

} // namespace

void injectFault(FaultKind kind, std::uint64_t nth, std::uint64_t failures)
{
    std::lock_guard lock(faultMutex);
    faults[static_cast<int>(kind)] = Fault{0, nth, failures};
}

void clearFaults()
{
    std::lock_guard lock(faultMutex);
    for (Fault &fault : faults)
        fault = Fault{};
}

bool faultStrikes(FaultKind kind)
{
    std::lock_guard lock(faultMutex);
    Fault &fault = faults[static_cast<int>(kind)];
    if (fault.firstFailing == 0)
        return false;
    std::uint64_t call = ++fault.calls;
    return call >= fault.firstFailing && call - fault.firstFailing < fault.failures;
}

} // namespace twk
