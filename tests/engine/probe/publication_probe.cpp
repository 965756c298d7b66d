// Test build of the card engine: logs every progress publication on the IOP console.
//
// The module is linked from the engine's own objects with the linker told to
// route the operations' calls of publishProgress through the routine below,
// so a test can read the whole sequence of values an operation published,
// the last one before the final status included. The module the programs
// carry is built without it.
#include "iop/op_frame.h"
#include "platform/iop/iop_console.h"

extern "C" void __real_publishProgress(u32 progress);

extern "C" void __wrap_publishProgress(u32 progress)
{
    __real_publishProgress(progress);
    iopPrintf("probe: progress %u\n", progress);
}
