// Timer 0, the interrupt controller and the display (to be filled in).
#include "platform/console/machine.h"

namespace twk {
void eeHardwareBoot(const ConsoleOptions &) {}
void eeHardwareShutdown() {}
} // namespace twk
