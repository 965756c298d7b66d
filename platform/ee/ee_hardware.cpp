// EE hardware registers, EE memory and the memory barrier, as the programs reach them.
#include "platform/ee/ee_hardware.h"

#include <atomic>

#include "platform/console/ee_bus.h"
#include "platform/console/power.h"

u32 eeRead32(u32 address)
{
    twk::eeCheckpoint();
    return twk::eeBusRead32(address);
}

void eeWrite32(u32 address, u32 value)
{
    twk::eeCheckpoint();
    twk::eeBusWrite32(address, value);
}

u64 eeRead64(u32 address)
{
    twk::eeCheckpoint();
    return twk::eeBusRead64(address);
}

void eeWrite64(u32 address, u64 value)
{
    twk::eeCheckpoint();
    twk::eeBusWrite64(address, value);
}

void eeWrite128(u32 address, const void *quadword)
{
    twk::eeCheckpoint();
    twk::eeBusWrite128(address, quadword);
}

void eeSync(void)
{
    /* The bus is reached only from the EE thread, through calls made in
     * program order: keeping the compiler from moving memory accesses across
     * the barrier is all the ordering it needs. */
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void *eeMemalign(u32 alignment, u32 size)
{
    twk::eeCheckpoint();
    return twk::eeMemoryAllocate(alignment, size);
}

void eeFree(void *memory)
{
    twk::eeCheckpoint();
    twk::eeMemoryFree(memory);
}
