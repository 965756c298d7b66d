// The card ports' shared state, for the port controls (cards.cpp) and the driver (card_driver.cpp).
//
// One mutex guards both ports, the call log and the driver's configuration.
// It is held only for short copies and bookkeeping, never across an IOP wait,
// so a host thread (a test pulling a card) and the IOP thread running a
// transfer meet only for the length of one page copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/console/card_file.h"
#include "platform/console/cards.h"

namespace twk {

// Beyond this many records the call log stops growing: a long run keeps
// its first calls and a bounded memory.
constexpr std::size_t CARD_CALL_LOG_LIMIT = std::size_t{1} << 22;
// Records the call log holds without growing, reserved at boot.
constexpr std::size_t CARD_CALL_LOG_RESERVE = std::size_t{1} << 16;

struct CardPort {
    // The inserted card; fd is -1 when the port is empty. The driver reads and
    // writes the file with pread and pwrite, so a file cut short by another
    // program gives failed transfers, never a fault.
    std::string path;
    int fd = -1;
    bool writeProtected = false; // a read-only file: writes and erases fail
    bool failureLogged = false;  // the first failed transfer is logged, not every one
    std::vector<std::uint8_t> erasedBlock; // one block of the erased value, spare included
    std::vector<std::uint8_t> rawPage;     // a page write's data and spare, stored at once
    CardGeometry geometry;
    std::uint8_t cardFlags = 0; // the flags the driver reports (file's or override)
    int cardType = 0;           // what the card-type routine answers
    bool geometryFails = false;
    bool fresh = false; // inserted and not yet detected: the next detection answers -1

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
    std::vector<CardCallRecord> callLog;
    CardDriverConfig config;
    s32 ioSema = -1;
};

// The one card state of the process.
CardState &cardState();

// Stores bytes in the card file; false (logged on the IOP console) when the
// card is write-protected, the file is shorter than the card, or refuses them.
// Caller holds the mutex.
bool storeCardBytes(CardPort &port, std::uint64_t offset, const void *data, std::size_t size);
// Reads bytes of the card file; false (logged) when the file no longer holds
// them all. Caller holds the mutex.
bool loadCardBytes(CardPort &port, std::uint64_t offset, void *buffer, std::size_t size);

// Logs why a transfer failed on the IOP console, the first time for the card
// in the port (or the empty port) only. Returns false. Caller holds the mutex.
bool logCardFailure(CardPort &port, const std::string &reason);

// Releases the card's file; the port is then empty. Caller holds the mutex.
void releaseCardLocked(CardPort &port);

// The port whose card is this file (device and inode), or -1. Takes the mutex.
int cardPortOfFile(std::uint64_t device, std::uint64_t inode);

// Card-side parts of the console's power cycle (storage.cpp calls them).
void cardsBoot();
void cardsShutdown();
void cardsIopReset();

} // namespace twk
