// The card ports' shared state, for the port controls (cards.cpp), the card files' host I/O (card_io.cpp) and the driver (card_driver.cpp).
//
// One mutex guards both ports, the call log and the driver's configuration.
// It is held only for short copies and bookkeeping, never across an IOP wait,
// so a host thread (a test pulling a card) and the IOP thread running a
// transfer meet only for the length of one page copy or one host write.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "platform/console/host_pages.h"

namespace twk {

// Beyond this many records the call log stops growing: a long run keeps
// its first calls and a bounded memory.
constexpr std::size_t CARD_CALL_LOG_LIMIT = std::size_t{1} << 22;
// Records the call log holds without growing, reserved when a test asks for it.
constexpr std::size_t CARD_CALL_LOG_RESERVE = std::size_t{1} << 16;

// The most bytes of pending writes a port holds before they go to the file
// in one host write, and the bytes one host read brings into the read window.
constexpr std::size_t CARD_WRITE_RUN_LIMIT = std::size_t{1} << 20;
constexpr std::size_t CARD_READ_WINDOW_SIZE = std::size_t{1} << 20;
static_assert(PS2_RAW_BLOCK_SIZE <= CARD_WRITE_RUN_LIMIT, "an erase fits in one run");

struct CardPort {
    // The inserted card; fd is -1 when the port is empty. The driver reads and
    // writes the file with pread and pwrite, so a file cut short by another
    // program gives failed transfers, never a fault.
    std::string path;
    int fd = -1;
    // A file without write bits, or one this program may not write: the host
    // refuses every write and erase.
    bool writeProtected = false;
    bool failureLogged = false;  // the first failed transfer is logged, not every one

    // The card file's buffers (card_io.cpp): the run of pending writes, then
    // the read window; allocated at the first transfer, freed at release.
    HostPages buffers;
    // Pending writes: one run of adjacent bytes, not yet in the file, that
    // reaches it in one host write.
    std::uint64_t runStart = 0;
    std::size_t runLength = 0;      // 0: nothing pending
    std::uint64_t fileSizeSeen = 0; // the file's size when the run began
    // Held-back erases: one range of adjacent bytes that read as eraseFill
    // but are not yet in the file. It never overlaps the run.
    std::uint64_t erasedStart = 0;
    std::uint64_t erasedLength = 0; // 0: nothing held back
    std::uint8_t eraseFill = 0;
    // Bytes reached the file since it was last synced to the disk.
    bool unsynced = false;
    // The bytes of the file last read, from windowStart on.
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0; // 0: nothing held

    CardGeometry geometry;
    std::uint8_t cardFlags = 0; // the flags the driver reports (file's or override)
    int cardType = 0;           // what the card-type routine answers
    bool geometryFails = false;
    bool fresh = false; // inserted and not yet detected: the next detection answers -1
    // Which insertion this is: every insertion of a card gets a new number
    // (CardState::insertions); 0 while the port is empty.
    std::uint64_t insertion = 0;
    // The host's refusals of this card's writes since it was inserted
    // (refuseCardWrites).
    std::uint64_t refusals = 0;
    // What a thread (an IOP thread by id, or HOST_CALLER) last detected here,
    // or first transferred to: its transfers go to that card only, and only
    // while the host has refused none of its writes since. Forgotten when the
    // IOP restarts, whose thread ids start again.
    struct ThreadView {
        std::uint64_t insertion = 0;
        std::uint64_t refusals = 0;
    };
    std::map<s32, ThreadView> viewOfThread;

    // The card file last inserted: a person pulls and inserts it again from
    // the window. Kept until the console powers off.
    std::string lastPath;

    // Test controls; they outlive insertions and pulls until the console powers off.
    std::vector<int> detectionScript;
    std::size_t detectionScriptNext = 0;
    CardFaults faults;           // lists kept sorted for lookup
    int failingReadsLeft = 0;    // of faults.failingReadPage
    std::uint64_t transfers = 0; // data transfers since the faults were set

    bool inserted() const { return fd >= 0; }
};

struct CardState {
    std::mutex mutex;
    CardPort ports[CARD_PORT_COUNT];
    bool callLogKept = false; // from a test's first clearCardCallLog on
    std::vector<CardCallRecord> callLog;
    CardDriverConfig config;
    s32 ioSema = -1;
    // The installed driver has no flush (CardDriverConfig): every write and
    // erase reaches the file before its transfer returns.
    bool writesThrough = false;
    std::uint64_t insertions = 0; // card insertions since the process began
};

// The one card state of the process.
CardState &cardState();

// ---- the card file's host I/O (card_io.cpp); the caller holds the mutex -------
//
// A write is done when its call returns, as far as any reader can tell: its
// bytes join the port's run of pending writes, and the run goes to the file
// before any read of its bytes, when it would outgrow CARD_WRITE_RUN_LIMIT or
// a write lands outside it, when the card is released, and whenever the IOP
// core passes from one thread to another (cardsFlushWrites). Whatever can
// observe the card - a transfer, the EE through the card engine, a test -
// therefore finds every finished write in the file, and a process that dies
// loses at most the writes of a transfer sequence no one has seen end.
//
// Erases are held back a little longer, as a range of bytes known to read
// erased, so that a block erased and then written again (a restore erases
// the whole card, then erases and writes each block) reaches the file once.
// The range goes to the file before any read, when a write lands strictly
// inside it or an erase lands away from its end, at release, at the IOP's end
// and at power-off, and when the core passes on while no thread waits to get
// it back from a preemption at a transfer point. While the running thread is
// only preempted (a higher-priority thread - the RPC server answering a status
// query - runs between two of its transfers) the range stays back: that
// thread's sequence has not ended, and no card byte is readable on the console
// but through the driver (storage refuses a card's file). A process that dies
// then has lost no finished write beyond the run: the blocks whose erase was
// held back hold what they held before it. The driver's flush writes both
// the run and the range and syncs the file to the disk, so that an operation
// learns of a refusal before it reports its end; so does a card leaving its
// port. A driver installed without the flush writes every transfer's bytes
// before the transfer returns, so that the transfer itself meets a refusal.

// Where a write of size bytes at offset goes: bytes the caller fills at once,
// or null when the host refuses it: the card is write-protected, the file is
// shorter than the card, or the pending writes it ends could not be written.
// size is at most CARD_WRITE_RUN_LIMIT.
std::uint8_t *cardWriteSpan(CardPort &port, std::uint64_t offset, std::size_t size);
// Erases size bytes at offset to fill; false when the host refuses it, as
// for cardWriteSpan.
bool eraseCardBytes(CardPort &port, std::uint64_t offset, std::size_t size, std::uint8_t fill);
// Reads bytes of the card file, pending writes included; false (logged) when
// the file no longer holds them all, or when the host refused the pending
// writes that had to reach the file first.
bool loadCardBytes(CardPort &port, std::uint64_t offset, void *buffer, std::size_t size);
// Writes the pending run, and the held-back erases unless keepErases, to the
// file; false when the file refused some of it.
bool flushCardWrites(CardPort &port, bool keepErases = false);
// Syncs the file to the disk (fdatasync) when bytes reached it since its last
// sync: one sync for all of them. False when the disk refused them at
// write-back (a full file system under a sparse card file, an I/O error).
bool syncCardFile(CardPort &port);

// A write the host refused - no space, an I/O error, the file cut short or
// read-only - is no bad page: the writes gathered since the last flush may be
// lost, so the card's threads must learn of it. cardWriteSpan, eraseCardBytes,
// loadCardBytes, flushCardWrites and syncCardFile then count a refusal in
// port.refusals (the driver answers CARD_DRIVER_HOST_REFUSED to every thread
// that was transferring to the card), drop whatever is still pending, and say
// on the IOP console, each time, which card file and why.
void refuseCardWrites(CardPort &port, const std::string &reason);

// Logs why a transfer failed on the IOP console, the first time for the card
// in the port (or the empty port) only. Returns false. Caller holds the mutex.
bool logCardFailure(CardPort &port, const std::string &reason);

// Writes what is pending, syncs and closes the card's file (a refusal at any
// of the three is said as any other); the port is then empty. Caller holds
// the mutex.
void releaseCardLocked(CardPort &port);

// insertCard with the mutex held by the caller.
bool insertCardLocked(CardState &state, int port, const std::string &path, std::string *error,
                      const CardInsertOptions &options);

// The port whose card is this file (device and inode), or -1. Takes the mutex.
int cardPortOfFile(std::uint64_t device, std::uint64_t inode);

// Card-side parts of the console's power cycle (storage.cpp calls them).
void cardsBoot();
void cardsShutdown();
void cardsIopReset();

} // namespace twk
