// EE Timer 0 and the interrupt controller, as the programs call them.
#include "platform/ee/ee_timer.h"

#include "platform/console/ee_timer.h"

u32 eeTimer0Count(void)
{
    return twk::eeTimerReadCount();
}

void eeTimer0SetCount(u32 value)
{
    twk::eeTimerWriteCount(value);
}

u32 eeTimer0Mode(void)
{
    return twk::eeTimerReadMode();
}

// Writing a mode that has EE_TIMER_MODE_OVERFLOW_FLAG set clears a pending overflow, since that
// bit stays set until 1 is written to it.
void eeTimer0SetMode(u32 value)
{
    twk::eeTimerWriteMode(value);
}

// The id returned (0 or more) is what eeRemoveIntcHandler takes later; the handler runs
// asynchronously, interrupting the EE thread.
s32 eeAddIntcHandler(s32 cause, EeIntcHandler handler, s32 next)
{
    return twk::eeIntcAddHandler(cause, handler, next);
}

s32 eeRemoveIntcHandler(s32 cause, s32 handlerId)
{
    return twk::eeIntcRemoveHandler(cause, handlerId);
}

s32 eeEnableIntc(s32 cause)
{
    return twk::eeIntcEnable(cause);
}

s32 eeDisableIntc(s32 cause)
{
    return twk::eeIntcDisable(cause);
}
