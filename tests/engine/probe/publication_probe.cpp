// Test build of the card engine: logs every progress publication on the IOP console.
//
// The module is linked from the engine's own objects with the linker told to
// route the operations' calls of publishProgress through the routine below,
// so a test can read the whole sequence of values an operation published,
// the last one before the final status included. The module the programs
// carry is built without it.
#include "iop/engine.h"
#include "platform/iop/iop_console.h"

// publishProgress(u32) as the linker names it.
extern "C" void __real__Z15publishProgressj(u32 progress);

extern "C" void __wrap__Z15publishProgressj(u32 progress)
{
    __real__Z15publishProgressj(progress);
    iopPrintf("probe: progress %u\n", progress);
}
