// EE console output: the console's log and, when echoing, standard output.
#include "platform/ee/ee_console.h"

#include <cstdarg>

#include "platform/console/machine.h"
#include "platform/console/power.h"

int eePrintf(const char *format, ...)
{
    twk::eeCheckpoint();
    va_list args;
    va_start(args, format);
    std::string text = twk::formatText(format, args);
    va_end(args);
    twk::consoleLogEe(text);
    return static_cast<int>(text.size());
}

void eeConsoleOutcomeFollows(void) { twk::programOutcomeFollows(); }
