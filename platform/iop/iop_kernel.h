/* IOP kernel services seen by a module: threads, delays, semaphores, interrupts, memory */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Contract. The IOP has one core: exactly one IOP thread runs at a time, and a
 * thread gives the core up only where it waits (iopDelayThread, iopWaitSema,
 * the RPC serve loop, a card-driver transfer) or when it ends. The ready
 * thread with the smallest priority number runs next. Code on IOP threads
 * therefore needs no host atomics: between two waits nothing else on the IOP
 * runs. At power-off every IOP thread is ended at its current wait.
 */

typedef void (*IopThreadEntry)(void *arg);

/* The attribute of a thread whose entry is C code, and an empty option word:
 * what a module's threads are created with. */
#define IOP_THREAD_ATTR_C 0x02000000u
#define IOP_THREAD_OPTION_NONE 0u

struct IopThreadParams {
    u32 attr;       /* attribute word: IOP_THREAD_ATTR_C */
    u32 option;     /* option word */
    IopThreadEntry entry;
    u32 stackSize;  /* bytes */
    s32 priority;   /* smaller runs first */
};

/* Returns the new thread's id (1 or more), or a negative error: the kernel
 * is out of threads, or a test told it to refuse. The thread is dormant until
 * started. */
s32 iopCreateThread(const IopThreadParams *params);
/* Makes a dormant thread ready with its argument; 0 on success. */
s32 iopStartThread(s32 threadId, void *arg);
/* Ends the calling thread and deletes it. Does not return. */
[[noreturn]] void iopExitDeleteThread(void);
/* Id of the calling thread. */
s32 iopGetThreadId(void);
/* Sleeps at least usec microseconds of console time; the core goes to the
 * next ready thread meanwhile (usec 0: behind the ready threads of the same
 * priority). Returns 0. */
s32 iopDelayThread(u32 usec);

/* Counting semaphores. Waiting on a semaphore whose count is 0 blocks the
 * thread; signalling wakes the longest waiter. Both return 0, or a negative
 * error for an unknown id. */
s32 iopCreateSema(s32 initialCount, s32 maxCount);
s32 iopWaitSema(s32 semaId);
s32 iopSignalSema(s32 semaId);

/* Suspends interrupts; the old state goes to *state. Resume restores it. */
s32 iopSuspendIntr(s32 *state);
s32 iopResumeIntr(s32 state);

/* System memory: about 2 MiB of IOP memory, shared by every module.
 * Returns a block of size bytes, or nullptr when the kernel cannot give it
 * (not enough free memory, or a test shrank it); one line on the IOP console
 * then says why: "console: sysmem: no block of N bytes: ...". Blocks are
 * zero-filled.
 * IOP_ALLOC_FIRST takes the lowest free place, IOP_ALLOC_LAST the highest;
 * IOP_ALLOC_ADDR is not offered (nullptr). */
enum { IOP_ALLOC_FIRST = 0, IOP_ALLOC_LAST = 1, IOP_ALLOC_ADDR = 2 };
void *iopAllocSysMemory(s32 strategy, u32 size, void *addr);
/* Returns 0, or a negative error when the block is not the kernel's. */
s32 iopFreeSysMemory(void *block);

} /* extern "C" */
