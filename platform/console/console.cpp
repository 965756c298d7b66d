// Boot and power-off of the console; the clock; the two console logs.
#include "platform/console/console.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "platform/console/pad_script.h"

namespace twk {
namespace {

struct ConsoleState {
    bool booted = false;
    ConsoleOptions options;
    std::chrono::steady_clock::time_point bootTime;
    std::string iopLog;
    std::string eeLog;
};

std::mutex stateMutex;
ConsoleState state;
// The time of a stepped clock.
std::atomic<std::uint64_t> steppedMicros{0};
std::mutex logMutex;

// Appends under logMutex, which guards both logs apart from the boot state. With echoConsole the
// text is flushed at once, so standard output shows it as it is logged.
void appendLog(std::string &log, const std::string &text)
{
    std::lock_guard lock(logMutex);
    log += text;
    if (state.options.echoConsole) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

} // namespace

// Sets booted under the lock before any device boots, so a second concurrent call is refused at
// once. It also zeroes the stepped clock and empties both logs, then clears faults and boots
// storage, the EE hardware and the IOP core in that order, outside the lock.
bool bootConsole(const ConsoleOptions &options, std::string *error)
{
    {
        std::lock_guard lock(stateMutex);
        if (state.booted) {
            if (error)
                *error = "a console is already booted";
            return false;
        }
        state.booted = true;
        state.options = options;
        state.bootTime = std::chrono::steady_clock::now();
        steppedMicros = 0;
        state.iopLog.clear();
        state.eeLog.clear();
    }
    clearFaults();
    storageBoot(options);
    eeHardwareBoot(options);
    iopCoreBoot(options);
    return true;
}

// Stops the devices in roughly the reverse of their boot order. booted is cleared only at the end,
// so a bootConsole made meanwhile is refused rather than racing the shutdown.
void powerOffConsole()
{
    {
        std::lock_guard lock(stateMutex);
        if (!state.booted)
            return;
    }
    padScriptStop();
    iopCoreShutdown();
    eeHardwareShutdown();
    storageShutdown();
    clearFaults();
    std::lock_guard lock(stateMutex);
    state.booted = false;
}

bool consoleBooted()
{
    std::lock_guard lock(stateMutex);
    return state.booted;
}

// Reads the options without stateMutex. An unstepped clock scales host time since boot by
// clockSpeed: 20 ms of host time at clockSpeed 100 gives 20000 × 100 = 2000000 µs.
std::uint64_t consoleClockMicros()
{
    if (state.options.steppedClock)
        return steppedMicros.load();
    auto elapsed = std::chrono::steady_clock::now() - state.bootTime;
    double micros = std::chrono::duration<double, std::micro>(elapsed).count();
    return static_cast<std::uint64_t>(micros * state.options.clockSpeed);
}

// After moving the time, calls iopClockAdvanced; steppedClockForward alone moves the time without
// that call.
void advanceConsoleClock(std::uint64_t micros)
{
    steppedClockForward(micros);
    iopClockAdvanced();
}

void steppedClockForward(std::uint64_t micros) { steppedMicros += micros; }

std::string iopConsoleText()
{
    std::lock_guard lock(logMutex);
    return state.iopLog;
}

std::string eeConsoleText()
{
    std::lock_guard lock(logMutex);
    return state.eeLog;
}

void clearConsoleText()
{
    std::lock_guard lock(logMutex);
    state.iopLog.clear();
    state.eeLog.clear();
}

// A va_list is consumed by use, so the length is measured on a copy first. Room for the
// terminating NUL is allocated, then cut off. A negative length (a format error) or empty output
// gives an empty string.
std::string formatText(const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

void consoleLogIop(const std::string &text) { appendLog(state.iopLog, text); }
void consoleLineIop(const std::string &text)
{
    // Each line gets CONSOLE_LINE_PREFIX and a newline; consoleLogIop appends text as given.
    appendLog(state.iopLog, CONSOLE_LINE_PREFIX + text + "\n");
}
void consoleLogEe(const std::string &text) { appendLog(state.eeLog, text); }

} // namespace twk
