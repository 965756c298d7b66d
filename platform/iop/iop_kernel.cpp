// IOP kernel services for modules: threads, delays, semaphores, interrupts, memory.
#include "platform/iop/iop_kernel.h"

#include "platform/console/iop_core.h"

s32 iopCreateThread(const IopThreadParams *params) { return twk::coreCreateThread(params); }
s32 iopStartThread(s32 threadId, void *arg) { return twk::coreStartThread(threadId, arg); }
void iopExitDeleteThread(void) { twk::coreExitDeleteThread(); }
s32 iopGetThreadId(void) { return twk::coreGetThreadId(); }
// A delay of 0 still gives up the core, putting the caller behind ready threads of the same
// priority.
s32 iopDelayThread(u32 usec) { return twk::coreDelayThread(usec); }

s32 iopCreateSema(s32 initialCount, s32 maxCount) { return twk::coreCreateSema(initialCount, maxCount); }
// A wait on a zero count is one of the few places where the single IOP core passes to another
// thread.
s32 iopWaitSema(s32 semaId) { return twk::coreWaitSema(semaId); }
s32 iopSignalSema(s32 semaId) { return twk::coreSignalSema(semaId); }

s32 iopSuspendIntr(s32 *state) { return twk::coreSuspendIntr(state); }
s32 iopResumeIntr(s32 state) { return twk::coreResumeIntr(state); }

// Blocks come back zero-filled, or nullptr when the kernel cannot give them; IOP_ALLOC_ADDR always
// answers nullptr.
void *iopAllocSysMemory(s32 strategy, u32 size, void *addr)
{
    return twk::coreAllocSysMemory(strategy, size, addr);
}
s32 iopFreeSysMemory(void *block) { return twk::coreFreeSysMemory(block); }
