// The machine behind both processors: boot, power-off, clock, console logs.
//
// One console exists per process at a time. Tests boot one directly, put
// cards in, drive faults and read the console logs back; the EE programs boot
// one lazily from the environment (settings.h) on their first platform call.
#pragma once

#include <cstdint>
#include <string>

namespace twk {

struct ConsoleOptions {
    // Console time per host time: 100 makes a 2 s IOP delay take 20 ms.
    // Applies to IOP delays, the EE timer and the vertical sync alike.
    double clockSpeed = 1.0;
    // For tests: console time leaves the host's clock. It stands still while
    // an IOP thread can run, jumps to the next IOP wake-up when none can, and
    // otherwise moves only by advanceConsoleClock, so console times are exact
    // whatever the host's load.
    bool steppedClock = false;
    // Folders behind the storage devices; empty: the device has no folder
    // (no hard disk, no USB device plugged in, no development host).
    std::string hddFolder;
    std::string usbFolder;
    std::string hostFolder;
    // Show the screen in a window (SDL2); otherwise headless.
    bool window = false;
    // Echo both consoles to standard output.
    bool echoConsole = false;
};

// Boots the console: an IOP running its reboot image with nothing loaded, two
// empty card ports, the storage devices. Fails (false, *error set) when a
// console is already booted.
bool bootConsole(const ConsoleOptions &options, std::string *error);
// Ends every IOP thread, unloads every module, writes cards back to their files
// and releases them. Safe to call when nothing is booted.
void powerOffConsole();
bool consoleBooted();

// Console time in microseconds since boot.
std::uint64_t consoleClockMicros();
// Moves a stepped clock (ConsoleOptions::steppedClock) forward.
void advanceConsoleClock(std::uint64_t micros);

// Everything printed on the IOP console / the EE console since boot (or the
// last clear).
std::string iopConsoleText();
std::string eeConsoleText();
void clearConsoleText();

} // namespace twk
