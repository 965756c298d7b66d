// Card ports, the card driver and the storage devices (to be filled in).
#include "platform/console/machine.h"

namespace twk {
void storageBoot(const ConsoleOptions &) {}
void storageShutdown() {}
void storageIopReset() {}
void cardDriverInstall() {}
} // namespace twk

namespace twk {
bool bootConsoleFromEnvironment(std::string *error)
{
    ConsoleOptions options;
    options.echoConsole = true;
    return bootConsole(options, error);
}
} // namespace twk
