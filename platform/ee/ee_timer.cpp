// EE Timer 0 and the interrupt controller, as the programs call them.
#include "platform/ee/ee_timer.h"

#include "platform/console/ee_timer.h"
#include "platform/ee/ee_boot.h"

namespace {

// The overflow handler calls these from the timer's signal: by then the
// console is up, and the check stays lock-free.
void ensureBooted()
{
    if (!twk::eeTimerBooted())
        twk::ensureConsole();
}

} // namespace

u32 eeTimer0Count(void)
{
    ensureBooted();
    return twk::eeTimerReadCount();
}

void eeTimer0SetCount(u32 value)
{
    ensureBooted();
    twk::eeTimerWriteCount(value);
}

u32 eeTimer0Mode(void)
{
    ensureBooted();
    return twk::eeTimerReadMode();
}

void eeTimer0SetMode(u32 value)
{
    ensureBooted();
    twk::eeTimerWriteMode(value);
}

s32 eeAddIntcHandler(s32 cause, EeIntcHandler handler, s32 next)
{
    ensureBooted();
    return twk::eeIntcAddHandler(cause, handler, next);
}

s32 eeRemoveIntcHandler(s32 cause, s32 handlerId)
{
    ensureBooted();
    return twk::eeIntcRemoveHandler(cause, handlerId);
}

s32 eeEnableIntc(s32 cause)
{
    ensureBooted();
    return twk::eeIntcEnable(cause);
}

s32 eeDisableIntc(s32 cause)
{
    ensureBooted();
    return twk::eeIntcDisable(cause);
}
