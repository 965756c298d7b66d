// Timer 0 and the interrupt controller of the EE (behind platform/ee/ee_timer.h).
//
// Not seen by the system's code.
// The counter is derived from console time: while the mode has the
// count-enable bit and clock select 2 it advances by the bus clock / 256
// (576,000 ticks a console second). A wrap from 0xFFFF to 0 sets the overflow
// flag and, when the overflow interrupt, cause 9 and a handler are all on, is
// delivered to the EE thread (the thread that installed the handler) as a real
// signal whose handler runs the installed interrupt handlers: the timer thread
// sends it at the wrap, and a read of the counter on the EE thread takes an
// interrupt already due before it returns. Until a wrap's interrupt has been
// delivered the counter reads 0xFFFF (it holds): a reading can never combine
// the new counter value with the overflow count from before the wrap, and
// reading the overflow count, the counter and the count again is all a
// program needs for a consistent pair.
//
// Only the bus / 256 clock is modelled: with another clock select the counter
// stands still. The compare function and its flag are not modelled.
//
// Everything the signal handler touches is lock-free. The EE thread blocks the
// timer signal while it changes the counter's state, so the signal handler
// never sees a change half made.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "platform/console/console.h"
#include "platform/ee/ee_timer.h"

namespace twk {

constexpr std::uint64_t EE_BUS_CLOCK_HZ = 147456000;
constexpr std::uint64_t EE_TIMER_BUS_256_DIVISOR = 256;
constexpr std::uint64_t EE_TIMER0_TICKS_PER_SECOND = EE_BUS_CLOCK_HZ / EE_TIMER_BUS_256_DIVISOR;

// Console boot and power-off (ee_hardware.cpp): the timer thread that raises
// the overflow interrupts, and the signal disposition.
void eeTimerBoot(const ConsoleOptions &options);
void eeTimerShutdown();
// Lock-free: safe in the interrupt handler.
bool eeTimerBooted();

// The registers and the interrupt controller (platform/ee/ee_timer.h).
u32 eeTimerReadCount();
void eeTimerWriteCount(u32 value);
u32 eeTimerReadMode();
void eeTimerWriteMode(u32 value);
s32 eeIntcAddHandler(s32 cause, EeIntcHandler handler, s32 next);
s32 eeIntcRemoveHandler(s32 cause, s32 handlerId);
s32 eeIntcEnable(s32 cause);
s32 eeIntcDisable(s32 cause);

} // namespace twk
