// IOP system memory: a 2 MiB address space of which the kernel and the ROM's
// resident modules hold the start; blocks placed by address, backed by zeroed
// host allocations.
//
// Each block has a place in the IOP's address space (to decide whether it
// fits, lowest or highest address first) and a host allocation of its own
// (what the module gets), so the sanitizers see every overrun and every leak.
// Tests can shrink what the kernel still gives and make allocations fail.
#include "platform/console/iop_core.h"

#include <cstdlib>
#include <map>

#include "platform/console/faults.h"
#include "platform/console/machine.h"

namespace twk {
namespace {

constexpr u32 IOP_MEMORY_SIZE = 2 * 1024 * 1024;
// The kernel and the resident ROM modules that an IOP holds after its reboot.
constexpr u32 IOP_RESIDENT_SIZE = 256 * 1024;
constexpr u32 IOP_HEAP_START = IOP_RESIDENT_SIZE;
constexpr u32 IOP_HEAP_END = IOP_MEMORY_SIZE;
// The allocator hands out whole units.
constexpr u32 IOP_MEMORY_UNIT = 256;

struct Block {
    u32 size;
    void *host;
};

struct Memory {
    std::mutex mutex;
    std::map<u32, Block> byAddress;
    std::map<void *, u32> byHost;
    u32 freeBytes = 0; // what the kernel may still give (tests shrink it)
};

Memory memory;

u32 roundToUnit(u32 size)
{
    u64 units = (u64(size) + IOP_MEMORY_UNIT - 1) / IOP_MEMORY_UNIT;
    if (units == 0)
        units = 1;
    u64 rounded = units * IOP_MEMORY_UNIT;
    return rounded > IOP_MEMORY_SIZE ? IOP_MEMORY_SIZE : u32(rounded);
}

// Finds a gap of size bytes: the lowest one, or the highest one (placing the
// block at its end). Returns false when none fits.
bool findGap(u32 size, bool highest, u32 *address)
{
    bool found = false;
    u32 gapStart = IOP_HEAP_START;
    auto consider = [&](u32 gapEnd) {
        if (gapEnd - gapStart >= size) {
            *address = highest ? gapEnd - size : gapStart;
            found = true;
        }
    };
    for (const auto &[start, block] : memory.byAddress) {
        consider(start);
        if (found && !highest)
            return true;
        gapStart = start + block.size;
    }
    consider(IOP_HEAP_END);
    return found;
}

} // namespace

void *coreAllocSysMemory(s32 strategy, u32 size, void *)
{
    std::lock_guard lock(memory.mutex);
    if (faultStrikes(FaultKind::Allocation))
        return nullptr;
    if (strategy != IOP_ALLOC_FIRST && strategy != IOP_ALLOC_LAST)
        return nullptr; // host memory has no fixed addresses to ask for
    u32 rounded = roundToUnit(size);
    if (u64(size) > rounded || rounded > memory.freeBytes)
        return nullptr;
    u32 address = 0;
    if (!findGap(rounded, strategy == IOP_ALLOC_LAST, &address))
        return nullptr;
    void *host = std::calloc(1, rounded);
    if (!host)
        return nullptr;
    memory.byAddress[address] = Block{rounded, host};
    memory.byHost[host] = address;
    memory.freeBytes -= rounded;
    return host;
}

s32 coreFreeSysMemory(void *block)
{
    std::lock_guard lock(memory.mutex);
    auto it = memory.byHost.find(block);
    if (it == memory.byHost.end())
        return IOP_ERROR;
    auto placed = memory.byAddress.find(it->second);
    memory.freeBytes += placed->second.size;
    std::free(placed->second.host);
    memory.byAddress.erase(placed);
    memory.byHost.erase(it);
    return 0;
}

void coreMemoryBoot()
{
    std::lock_guard lock(memory.mutex);
    memory.freeBytes = IOP_HEAP_END - IOP_HEAP_START;
}

void coreMemoryRelease()
{
    std::lock_guard lock(memory.mutex);
    for (auto &[address, block] : memory.byAddress)
        std::free(block.host);
    memory.byAddress.clear();
    memory.byHost.clear();
    memory.freeBytes = 0;
}

void iopSetFreeMemory(std::uint32_t bytes)
{
    std::lock_guard lock(memory.mutex);
    memory.freeBytes = bytes;
}

} // namespace twk
