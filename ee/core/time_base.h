/* Time base: Timer 0 and its overflow count read as 10-microsecond units */
#pragma once

#include "common/types.h"

/* Units of the time base per second; callers compare differences of two
 * readings (taken modulo 2^32) with durations in these units. */
#define TIME_UNITS_PER_SECOND 100000u

extern volatile s32 timerOverflows;
extern s32 timerHandlerId;

/* Stops Timer 0, (re)installs the overflow handler and starts counting from 0.
 * Returns the kernel's answer to enabling the interrupt. */
s32 initTimer(void);
/* The count of 10-microsecond units since initTimer, wrapping modulo 2^32. */
u32 timerNow(void);
/* The reading for a counter value and an overflow count. */
u32 timeUnits(u32 counter, s32 overflows);
/* Timer 0 overflow interrupt: counts the overflow and clears the flag. */
int timerOverflowHandler(int cause);
