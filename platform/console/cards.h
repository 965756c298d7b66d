// Card ports and the stand-in card driver "mcman", as tests drive them.
//
// A port is empty or holds a card file: ".ps2" (PS2: every page's 512 data
// bytes followed by its 16 spare bytes, 16-page blocks, card flags 0x2B,
// geometry from the file size), ".mcr" (PSX: 131072 bytes of 1024 frames) or
// ".pda" (a PocketStation: the PSX layout). A file is locked while inserted.
// Its changes reach the file in runs of adjacent writes, before anything can
// see them: before a read of their bytes, when the card is pulled, whenever
// another IOP thread gets the core, and at power-off. Erases wait longer while
// their thread is only preempted between two transfers, so that a block
// erased and written again is written once (cards_internal.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/iop/card_driver.h"

namespace twk {

enum class CardKind { PS2, PSX, PDA };

struct CardInsertOptions {
    // Overrides of what the file implies, for tests of odd cards.
    int cardFlags = -1;   // PS2 card flags (e.g. 0x3B: erased bytes read 0x00)
    int cardType = -1;    // what the driver's card-type routine answers
    bool geometryFails = false; // the geometry routine answers nonzero
};

// Inserts a card file. False with *error ("port 0: x.ps2: 1000 bytes is not a
// whole number of 528-byte pages", "...: in use by another program") when the
// file cannot serve as a card.
bool insertCard(int port, const std::string &path, std::string *error,
                const CardInsertOptions &options = {});
// Pulls the card out (the file is written back and released).
void pullCard(int port);
bool cardInserted(int port);
// The card file last inserted in the port since boot, whether it is still in
// or not; empty when none was.
std::string cardFileOfPort(int port);

// Creates a blank card file: PS2 pages erased to 0xFF (data and spare), or
// zeroed PSX frames. pageCount counts 512-byte pages (PS2) and is ignored for
// PSX and PocketStation files.
bool createCardFile(const std::string &path, CardKind kind, std::uint32_t pageCount,
                    std::string *error);

// ---- the driver's view, for tests --------------------------------------------

// The answers the detection routine gives next, one per call, before it goes
// back to its normal behaviour (-1 then 0 after an insertion; -10 when empty).
void scriptDetection(int port, const std::vector<int> &results);

struct CardFaults {
    std::vector<std::uint32_t> unreadablePages; // never read
    std::uint32_t failingReadPage = UINT32_MAX; // this page fails its first...
    int failingReadCount = 0;                   // ...this many reads, then reads
    std::vector<std::uint32_t> failingWritePages; // page writes answer -1
    std::vector<std::uint32_t> failingEraseBlocks; // erases answer -1
    std::vector<std::uint32_t> failingFrameReads;  // PSX frame reads answer -1
    std::vector<std::uint32_t> failingFrameWrites; // PSX frame writes answer -1
    // The card is pulled out just before the transfer with this index (0 is
    // the first transfer after the faults are set); UINT64_MAX: never.
    // Transfers count the port's page reads and writes, block erases and
    // frame reads and writes; detections and queries do not count.
    std::uint64_t pullAtTransfer = UINT64_MAX;
    // With pullAtTransfer: this card file goes into the port as the card is
    // pulled, as a person swapping cards between two transfers would do.
    std::string swapInAtPull;
    // The host refuses the card file's writes from this byte of the file on,
    // with hostWriteError (an errno: ENOSPC as a full file system answers a
    // sparse card's missing blocks, EIO): the bytes of a write before it reach
    // the file, the write fails there. UINT64_MAX: never.
    std::uint64_t hostWritesFailFrom = UINT64_MAX;
    int hostWriteError = 0;
};
void setCardFaults(int port, const CardFaults &faults);

// Every driver call since the last clear, in order. A console keeps no log
// until a test first clears it, so that a long run does not pay for one.
enum class CardCall { Detect, Type, Geometry, ReadPage, WritePage, EraseBlock, ReadFrame, WriteFrame, Flush };
struct CardCallRecord {
    CardCall call;
    int port;
    int slot;
    std::uint32_t index; // page, block or frame
    std::uint64_t micros = 0; // console time of the call
};
std::vector<CardCallRecord> cardCallLog();
void clearCardCallLog();

// The library that XMCMAN registers at its next load: CARD_DRIVER_VERSION
// (default) or CARD_DRIVER_VERSION_OLD, with an entry table cut to tableLength
// entries (0: the full table).
struct CardDriverConfig {
    std::uint16_t version = CARD_DRIVER_VERSION;
    int tableLength = 0;
};
void setCardDriverConfig(const CardDriverConfig &config);

// The raw bytes of the card in a port as the file holds them (PS2 pages with
// their spare bytes), for tests.
std::vector<std::uint8_t> cardBytes(int port);

} // namespace twk
