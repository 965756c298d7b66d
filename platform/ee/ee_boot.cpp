// Lazy boot of the console for the EE programs.
#include "platform/ee/ee_boot.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/console/console.h"
#include "platform/console/end_signals.h"
#include "platform/console/machine.h"

namespace twk {
namespace {

constexpr int EXIT_BAD_SETTINGS = 2;

std::mutex bootMutex;
bool powerOffRegistered = false;

void powerOffAtExit() { powerOffConsole(); }

} // namespace

// The first check skips the lock once a console is booted. The second check, made under the lock,
// keeps two threads that race here from booting twice.
void ensureConsole()
{
    if (consoleBooted())
        return;
    std::lock_guard lock(bootMutex);
    if (consoleBooted())
        return;
    std::string error;
    if (!bootConsoleFromEnvironment(&error)) {
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
        std::exit(EXIT_BAD_SETTINGS);
    }
    // atexit and the signal handlers are installed only once per process, even if a console is
    // booted again after a power-off.
    if (!powerOffRegistered) {
        std::atexit(powerOffAtExit);
        powerOffRegistered = true;
        installEndSignals();
    }
}

} // namespace twk
