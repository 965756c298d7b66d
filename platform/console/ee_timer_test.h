// Test controls of Timer 0 and the interrupt controller.
#pragma once

#include <cstdint>

namespace twk {

// The next read of the counter (on any thread) samples its value, then the
// counter wraps at once (it restarts from 0, one overflow later) and, when
// overflow interrupts are delivered, the interrupt is delivered before the
// read returns the sampled value: on the EE thread synchronously, through the
// same signal as every other overflow. A test thereby puts an overflow
// exactly between the program's read of the counter and its next read of the
// overflow count. Time jumps forward by what the counter had left to 0x10000.
void eeTimerForceOverflowOnNextRead();

// How many overflow interrupts have been delivered since boot (each runs
// every handler installed for cause 9 once).
std::uint64_t eeTimerInterruptsDelivered();

// The signal that carries the interrupt to the EE thread.
int eeTimerSignal();

} // namespace twk
