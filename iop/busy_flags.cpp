/* Busy flags: taken by waiting until free, released by clearing */
#include "iop/busy_flags.h"

#include "platform/iop/iop_kernel.h"

void takeBusyFlag(volatile s32 *flag, u32 sleepUs)
{
    while (*flag != 0)
        iopDelayThread(sleepUs);
    *flag = 1;
}

void releaseBusyFlag(volatile s32 *flag)
{
    *flag = 0;
}
