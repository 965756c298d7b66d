// IOP console output: the console's log and, when echoing, standard output.
#include "platform/iop/iop_console.h"

#include <cstdarg>

#include "platform/console/machine.h"

int iopPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = twk::formatText(format, args);
    va_end(args);
    twk::consoleLogIop(text);
    return static_cast<int>(text.size());
}
