/* IOP system memory for the card engine's work buffers */
#include "iop/memory.h"

#include "platform/iop/iop_kernel.h"

/* Interrupts stay suspended only around the allocator's own call. */

void *allocIopMem(u32 size)
{
    s32 state;
    iopSuspendIntr(&state);
    void *block = iopAllocSysMemory(IOP_ALLOC_FIRST, size, nullptr);
    iopResumeIntr(state);
    return block;
}

void freeIopMem(void *block)
{
    s32 state;
    iopSuspendIntr(&state);
    iopFreeSysMemory(block);
    iopResumeIntr(state);
}
