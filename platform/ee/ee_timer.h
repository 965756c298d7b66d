/* EE Timer 0 and the interrupt controller */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Timer 0 counts the bus clock / 256 (mode clock select 2) when its mode has
 * the count-enable bit; its 16-bit counter wraps from 0xFFFF to 0 and, with
 * the overflow-interrupt bit, raises interrupt cause 9 at every wrap. The
 * overflow flag (mode bit 0x800) stays set until 1 is written to it. The
 * interrupt really interrupts the EE thread: handlers run asynchronously.
 */

enum {
    EE_INTC_TIMER0 = 9,
    EE_TIMER_MODE_BUS_256 = 0x002,
    EE_TIMER_MODE_COUNT = 0x080,
    EE_TIMER_MODE_OVERFLOW_IRQ = 0x200,
    EE_TIMER_MODE_OVERFLOW_FLAG = 0x800,
};

u32 eeTimer0Count(void);
void eeTimer0SetCount(u32 value);
u32 eeTimer0Mode(void);
void eeTimer0SetMode(u32 value);

typedef int (*EeIntcHandler)(int cause);
/* Returns the handler's id (0 or more) or a negative error. */
s32 eeAddIntcHandler(s32 cause, EeIntcHandler handler, s32 next);
s32 eeRemoveIntcHandler(s32 cause, s32 handlerId);
s32 eeEnableIntc(s32 cause);
s32 eeDisableIntc(s32 cause);

} /* extern "C" */
