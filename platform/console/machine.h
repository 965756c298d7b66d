// How the parts of the console reach one another. Not seen by the system's
// code; tests may use it.
//
// Ownership of the parts:
//   iop_core      the IOP: scheduler, threads, semaphores, memory, libraries,
//                 RPC, module loading, reset (iop_core*.cpp)
//   storage       card ports and card files, the card driver "mcman", the
//                 storage devices and the IOP file manager (cards*.cpp,
//                 card_driver*.cpp, storage*.cpp)
//   ee_hardware   Timer 0 and the interrupt controller, the graphics kit and
//                 the display (ee_timer*.cpp, display*.cpp)
// console.cpp boots and powers off the parts in order.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/iop/iop_library.h"

namespace twk {

// ---- iop_core --------------------------------------------------------------
void iopCoreBoot(const ConsoleOptions &options);
// Ends every IOP thread, unloads every module, forgets libraries, semaphores,
// RPC servers and memory, then runs the reset hooks.
void iopCoreShutdown();
// An IOP reset from the EE: iopCoreShutdown, then the reboot image again.
void iopCoreReset();
// What a part of the console must do when the IOP ends (a reset or the
// power-off), after every IOP thread has ended: storage closes the
// descriptors the IOP had open. Hooks run in the order they were added; the
// power-off forgets them, and each boot adds them again.
void onIopReset(std::function<void()> hook);
// A stepped clock moved: sleepers due now wake.
void iopClockAdvanced();
// Moves a stepped clock forward, telling no one (the IOP's timer, which holds
// the IOP's lock, calls it).
void steppedClockForward(std::uint64_t micros);

// Registers a resident library's entry table (without the final empty entry).
void iopRegisterLibrary(const std::string &name, std::uint16_t version,
                        const std::vector<IopRoutine> &entries);
// A card-driver transfer: the calling IOP thread lets any ready thread of a
// higher priority run before it goes on.
void iopTransferPoint();
// The IOP modules this console knows: the ROM's and the platform's stand-ins.
enum class IopModule {
    Sio2man, Mcman, Mcserv, Padman,                            // rom0:
    Iomanx, Usbd, UsbMass, Dev9, FileXio, Hdd, Ata, Pfs, Poweroff, // stand-ins
};
constexpr int IOP_MODULE_COUNT = static_cast<int>(IopModule::Poweroff) + 1;
// The name its ROM path or its image gives it: "XMCMAN", "iomanx".
const char *iopModuleName(IopModule module);
// True once the module was loaded since the last IOP reset.
bool iopModuleLoaded(IopModule module);
// The same by name, for a loadable module too (its own name: "tarnwick").
bool iopModuleLoaded(const std::string &name);

struct ModuleLoadRecord {
    std::string name;
    std::string args; // the argument bytes as given, NULs included
};
// Every module load since boot, in order (resets do not clear it).
std::vector<ModuleLoadRecord> iopModuleLoadLog();
// How many IOP resets since boot.
int iopResetCount();

// Test control of the IOP kernel (failing calls: faults.h). An IOP reset gives
// sysmem all its memory back. Blocks take whole 256-byte units of the free
// memory.
void iopSetFreeMemory(std::uint32_t bytes); // shrink what sysmem can give
// Calls the IOP's RPC servers have taken up since the process began: a test
// that starts a call on another thread waits for this to pass its count
// before, to know that the server is at the call.
std::uint64_t iopRpcCallsTaken();

// Runs body on a fresh IOP thread (priority 8, not subject to injected faults) and returns once it has ended and no IOP thread is ready: for tests
// and for platform code that must run in an IOP thread's context. False when
// no console is booted or the IOP was reset meanwhile.
bool iopRunOnThread(std::function<void()> body);

// The EE's IOP-control calls since boot, in order, e.g. "eeIopReset rom0:UDNL
// rom0:EELOADCNF", "eeIopSync", "eeFioExit", "eeRpcInit", "eeFlushCache 0",
// "eeLoadRomModule rom0:XMCMAN", "eeLoadModuleBuffer iomanx" (a loadable
// module: "eeLoadModuleBuffer module"), "eeApplyLoadFromMemoryPatch",
// "eePadReset", "eePadInit".
std::vector<std::string> eeServiceLog();

// Console logs (console.cpp)
void consoleLogIop(const std::string &text);
void consoleLogEe(const std::string &text);
// The console's own lines on the IOP console (the file manager's, the card
// driver's) start with this, so that they are told apart from what the card
// engine prints ("IOP: ").
constexpr char CONSOLE_LINE_PREFIX[] = "console: ";
// Logs one line of the console's own on the IOP console: the prefix, the
// text and a new line.
void consoleLineIop(const std::string &text);
// printf formatting into a string.
std::string formatText(const char *format, va_list args);

// ---- storage ---------------------------------------------------------------
void storageBoot(const ConsoleOptions &options);
void storageShutdown(); // power-off: close files, write cards back, release locks
// XMCMAN was loaded: register "mcman" and create its I/O semaphore. Runs on an
// IOP thread.
void cardDriverInstall();
// The IOP core passes from one thread to another: the card writes still
// pending reach the card files, the held-back erases too unless keepErases
// (a thread preempted at a transfer point has not run since; cards_internal.h).
// The core calls it with its lock held.
void cardsFlushWrites(bool keepErases);
// Boots a console from the TARNWICK_* settings and inserts their cards
// (settings.cpp). False with *error naming the setting and the problem.
bool bootConsoleFromEnvironment(std::string *error);

// ---- ee_hardware -----------------------------------------------------------
void eeHardwareBoot(const ConsoleOptions &options);
void eeHardwareShutdown();

} // namespace twk
