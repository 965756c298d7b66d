/* Time base: Timer 0 overflows counted by an interrupt handler, read as 10-microsecond units */
#include "ee/core/time_base.h"

#include "platform/ee/ee_timer.h"

/*
 * Timer 0 runs at the bus clock / 256: 576,000 ticks a second on the
 * 147.456 MHz bus, one tick every 1.7361 microseconds. Its 16-bit counter
 * wraps every 65,536 ticks (about 113.8 ms) and raises an interrupt that
 * counts the wrap in timerOverflows. A reading combines both: the overflow
 * count (each counted as 65,535 ticks) plus the counter, scaled to units of
 * 10 microseconds in single precision.
 */

#define BUS_CLOCK_HZ 147456000.0f
#define TIMER_PRESCALE 256.0f
#define MICROS_PER_SECOND 1000000.0f
#define MICROS_PER_UNIT (MICROS_PER_SECOND / (float)TIME_UNITS_PER_SECOND)
#define TICKS_PER_OVERFLOW 65535.0f
#define NO_HANDLER (-1)
#define HANDLER_POSITION_FIRST 0
/* What the handler hands back to the kernel. */
#define HANDLER_RESULT (-1)

/* No count-enable bit: the counter stands still. */
static const u32 TIMER_MODE_STOPPED = 0;
static const u32 TIMER_MODE_RUN =
    EE_TIMER_MODE_BUS_256 | EE_TIMER_MODE_COUNT | EE_TIMER_MODE_OVERFLOW_IRQ;
static_assert(TIMER_MODE_RUN == 0x282);

static const float MICROS_PER_TICK = TIMER_PRESCALE * MICROS_PER_SECOND / BUS_CLOCK_HZ;

volatile s32 timerOverflows;
s32 timerHandlerId = NO_HANDLER;

s32 initTimer(void)
{
    timerOverflows = 0;
    eeTimer0SetMode(TIMER_MODE_STOPPED);
    eeTimer0SetCount(0);

    if (timerHandlerId >= 0) {
        eeDisableIntc(EE_INTC_TIMER0);
        eeRemoveIntcHandler(EE_INTC_TIMER0, timerHandlerId);
        timerHandlerId = NO_HANDLER;
    }
    timerHandlerId = eeAddIntcHandler(EE_INTC_TIMER0, timerOverflowHandler, HANDLER_POSITION_FIRST);
    s32 result = eeEnableIntc(EE_INTC_TIMER0);

    eeTimer0SetMode(TIMER_MODE_RUN);
    return result;
}

int timerOverflowHandler(int cause)
{
    (void)cause;
    timerOverflows = timerOverflows + 1;
    eeTimer0SetMode(eeTimer0Mode() | EE_TIMER_MODE_OVERFLOW_FLAG);
    return HANDLER_RESULT;
}

u32 timeUnits(u32 counter, s32 overflows)
{
    float units = ((float)counter + (float)overflows * TICKS_PER_OVERFLOW) * MICROS_PER_TICK /
                  MICROS_PER_UNIT;
    /* Through 64 bits so that a count past 2^32 wraps instead of overflowing
     * the conversion. */
    return (u32)(u64)units;
}

u32 timerNow(void)
{
    /* The counter and the overflow count must come from the same overflow
     * period: read the count on both sides of the counter and try again when
     * an overflow was counted in between. */
    s32 overflows;
    u32 counter;
    do {
        overflows = timerOverflows;
        counter = eeTimer0Count();
    } while (overflows != timerOverflows);
    return timeUnits(counter, overflows);
}
