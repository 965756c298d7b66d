// IOP system memory: a 2 MiB address space of which the kernel and the ROM's
// resident modules hold the start; blocks placed by address, backed by zeroed
// host allocations.
//
// Each block has a place in the IOP's address space (to decide whether it
// fits, lowest or highest address first) and a host allocation of its own
// (what the module gets), so the sanitizers see every overrun and every leak.
// Tests can shrink what the kernel still gives and make allocations fail. An
// allocation the kernel cannot give says why in one line on the IOP console.
#include "platform/console/iop_core.h"

#include <cstdlib>
#include <map>
#include <string>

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

// Places a block of size bytes and backs it; null, with why in *why, when
// the kernel cannot give it.
void *allocLocked(s32 strategy, u32 size, std::string *why)
{
    if (faultStrikes(FaultKind::Allocation)) {
        *why = "a test made the allocation fail";
        return nullptr;
    }
    if (strategy != IOP_ALLOC_FIRST && strategy != IOP_ALLOC_LAST) {
        // host memory has no fixed addresses to ask for
        *why = "placement " + std::to_string(strategy) + " is not offered";
        return nullptr;
    }
    u32 rounded = roundToUnit(size);
    if (u64(size) > rounded) {
        *why = "the IOP has " + std::to_string(IOP_MEMORY_SIZE) + " bytes in all";
        return nullptr;
    }
    if (rounded > memory.freeBytes) {
        *why = std::to_string(memory.freeBytes) + " bytes free";
        if (rounded != size)
            *why += ", the block takes " + std::to_string(rounded);
        return nullptr;
    }
    u32 address = 0;
    if (!findGap(rounded, strategy == IOP_ALLOC_LAST, &address)) {
        *why = std::to_string(memory.freeBytes) + " bytes free, in no gap of " +
               std::to_string(rounded);
        return nullptr;
    }
    void *host = std::calloc(1, rounded);
    if (!host) {
        *why = "the host has no memory left";
        return nullptr;
    }
    memory.byAddress[address] = Block{rounded, host};
    memory.byHost[host] = address;
    memory.freeBytes -= rounded;
    return host;
}

} // namespace

void *coreAllocSysMemory(s32 strategy, u32 size, void *)
{
    std::string why;
    void *block = nullptr;
    {
        std::lock_guard lock(memory.mutex);
        block = allocLocked(strategy, size, &why);
    }
    if (!block)
        consoleLineIop("sysmem: no block of " + std::to_string(size) + " bytes: " + why);
    return block;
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
