// Fault injection: a test makes the N-th call of a kind fail, once or from then on.
//
// One shape for the whole console, as a test VFS gives a database: each kind
// of call that can fail on a real console has a counter, and a test says
// which call of that kind fails from now (1: the next one) and how many fail
// from there. What a failing call answers is the failure its own contract
// names: a card transfer -1, a file call -EIO, a card file's sync EIO (the
// host refusing the card's writes), an allocation null, a thread creation the
// kernel's out-of-memory error. The platform's own threads (the loader,
// iopRunOnThread) are not subject to it. Power-off forgets every
// fault. A card's own defects (pages that never read, a card pulled at a given
// transfer) are the card's: see cards.h.
#pragma once

#include <cstdint>
#include <functional>

namespace twk {

enum class FaultKind {
    CardRead,   // page reads of the card driver
    CardWrite,  // page writes
    CardErase,  // block erases
    FrameRead,  // PSX frame reads
    FrameWrite, // PSX frame writes
    CardSync,   // the card file's syncs to the disk (at the driver's flush, a pull, power-off)
    FileOpen,   // the IOP file manager's opens
    FileRead,
    FileWrite,
    FileSync,   // the file manager's syncs of a file before its rename
    FileRename, // the file manager's renames
    FileRemove, // and removes
    FileMove,   // the moves a rename makes where renameat2's flags are not offered
    Allocation,     // IOP system memory
    ThreadCreation, // IOP threads
};
constexpr int FAULT_KIND_COUNT = static_cast<int>(FaultKind::ThreadCreation) + 1;

constexpr std::uint64_t FAULT_ONCE = 1;
constexpr std::uint64_t FAULT_FROM_THEN_ON = UINT64_MAX;

// From now on, calls of the kind are counted afresh: call nth (1: the next)
// and the failures - 1 calls after it fail (FAULT_ONCE, FAULT_FROM_THEN_ON, or
// any count). Replaces what was set for the kind before.
void injectFault(FaultKind kind, std::uint64_t nth, std::uint64_t failures = FAULT_ONCE);
// At call nth of the kind (1: the next), runs action on the calling thread
// before the call goes on unharmed: what another program does at that moment
// (a file renamed while an image is made). Replaces what was set for the kind.
void injectAction(FaultKind kind, std::uint64_t nth, std::function<void()> action);
// Forgets every fault.
void clearFaults();

// For the console's parts: counts one call of the kind and tells whether it
// fails.
bool faultStrikes(FaultKind kind);

} // namespace twk
