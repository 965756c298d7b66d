// The console's pad: sources of held buttons, plugging, the state over time, reads.
#include "platform/console/pad.h"

#include <condition_variable>
#include <mutex>

#include "platform/ee/ee_pad.h"

namespace twk {
namespace {

// Every field is touched only with mutex held; readDone wakes padWaitForReads after each
// delivering read and at shutdown.
struct PadState {
    std::mutex mutex;
    std::condition_variable readDone; // also told at power-off
    bool booted = false;
    bool plugged = true;
    // Vertical blanks until which the pad is looked for, then busy.
    std::uint64_t lookingUntil = 0;
    std::uint64_t busyUntil = 0;
    // Indexed by static_cast<int>(PadSource): Keyboard 0, Controller 1, Script 2.
    u16 held[PAD_SOURCE_COUNT] = {};
    std::uint64_t reads = 0;
};

PadState pad;

// Caller holds the mutex.
s32 currentState()
{
    // Unplugged outranks looking, and looking outranks busy: with now 2, lookingUntil 3 and
    // busyUntil 5, the state is LOOKING.
    if (!pad.plugged)
        return EE_PAD_STATE_DISCONNECTED;
    std::uint64_t now = consoleVerticalBlanks();
    if (now < pad.lookingUntil)
        return EE_PAD_STATE_LOOKING;
    if (now < pad.busyUntil)
        return EE_PAD_STATE_BUSY;
    return EE_PAD_STATE_STABLE;
}

// Caller holds the mutex. Keyboard 0x0010 with script 0x0011 gives 0x0011.
u16 allHeld()
{
    u16 held = 0;
    for (u16 source : pad.held)
        held |= source;
    return held;
}

} // namespace

// Integer division by 20000 microseconds: 59999 microseconds is 2 blanks.
std::uint64_t consoleVerticalBlanks() { return consoleClockMicros() / VBLANK_MICROS; }

void padBoot()
{
    std::lock_guard lock(pad.mutex);
    pad.booted = true;
    pad.plugged = true;
    // An absolute count, since blanks are counted from boot.
    pad.lookingUntil = PAD_LOOKING_VBLANKS;
    pad.busyUntil = 0;
    for (u16 &held : pad.held)
        held = 0;
    pad.reads = 0;
}

void padShutdown()
{
    std::lock_guard lock(pad.mutex);
    pad.booted = false;
    // Clearing booted lets the waiters' predicate pass, so they return.
    pad.readDone.notify_all();
}

void padHold(PadSource source, u16 held)
{
    std::lock_guard lock(pad.mutex);
    pad.held[static_cast<int>(source)] = held;
}

std::uint64_t padHoldCountingReads(PadSource source, u16 held)
{
    std::lock_guard lock(pad.mutex);
    pad.held[static_cast<int>(source)] = held;
    // Taken under the same lock as the hold, so every read that raises the count past this value
    // sees these buttons.
    return pad.reads;
}

u16 padHeld(PadSource source)
{
    std::lock_guard lock(pad.mutex);
    return pad.held[static_cast<int>(source)];
}

void padPlug()
{
    std::lock_guard lock(pad.mutex);
    // Plugging a plugged pad does not restart the looking period.
    if (pad.plugged)
        return;
    pad.plugged = true;
    pad.lookingUntil = consoleVerticalBlanks() + PAD_LOOKING_VBLANKS;
}

void padUnplug()
{
    std::lock_guard lock(pad.mutex);
    pad.plugged = false;
}

bool padPlugged()
{
    std::lock_guard lock(pad.mutex);
    return pad.plugged;
}

s32 padState()
{
    std::lock_guard lock(pad.mutex);
    return currentState();
}

bool padRead(u16 *buttonWord)
{
    std::lock_guard lock(pad.mutex);
    if (currentState() != EE_PAD_STATE_STABLE)
        return false;
    *buttonWord = static_cast<u16>(~allHeld());
    ++pad.reads;
    pad.readDone.notify_all();
    return true;
}

bool padSetMainMode()
{
    std::lock_guard lock(pad.mutex);
    if (currentState() != EE_PAD_STATE_STABLE)
        return false;
    // Busy until one blank from now; padRead fails meanwhile.
    pad.busyUntil = consoleVerticalBlanks() + PAD_BUSY_VBLANKS;
    return true;
}

std::uint64_t padReadCount()
{
    std::lock_guard lock(pad.mutex);
    return pad.reads;
}

bool padWaitForReads(std::uint64_t count, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(pad.mutex);
    pad.readDone.wait_until(lock, deadline, [count] { return pad.reads >= count || !pad.booted; });
    // After power-off or the deadline this is false unless the count was already reached.
    return pad.reads >= count;
}

} // namespace twk
