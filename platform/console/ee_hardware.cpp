// Boot and power-off of the EE hardware: Timer 0 with the interrupt controller, and the display.
#include "platform/console/display.h"
#include "platform/console/ee_bus.h"
#include "platform/console/pad.h"
#include "platform/console/ee_timer.h"
#include "platform/console/machine.h"

namespace twk {

void eeHardwareBoot(const ConsoleOptions &options)
{
    eeTimerBoot(options);
    displayBoot(options);
    eeBusBoot();
    padBoot();
}

void eeHardwareShutdown()
{
    padShutdown();
    eeBusShutdown();
    displayShutdown();
    eeTimerShutdown();
}

} // namespace twk
