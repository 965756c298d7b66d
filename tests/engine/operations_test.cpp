// PS2 unformat, PSX format and unformat: what reaches the card, what is
// logged, and how they end.
#include <algorithm>
#include <cstring>
#include <functional>

#include "ee/engine/card_engine.h"
#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

using twk::CardCall;

// A quick PSX format writes frames 0 to 63 only, so every later frame must keep its earlier
// contents.
constexpr std::uint32_t PSX_QUICK_FRAMES = 64;
// Raw bytes in one erase block, spare bytes included. It is the stride used to index card bytes
// block by block.
constexpr std::uint32_t BLOCK_RAW_SIZE = PS2_PAGES_PER_BLOCK * PS2_RAW_PAGE_SIZE;
// A 1 MB card, where the size plays no part: every card byte is compared.
constexpr std::uint32_t SMALL_PAGES = 2048;
// Integer division, so any pages past the last whole block are not counted as a block.
constexpr std::uint32_t SMALL_BLOCKS = SMALL_PAGES / PS2_PAGES_PER_BLOCK;

// Keeps the call-log order, so comparing the result with range() checks order, gaps and repeats
// all at once.
std::vector<std::uint32_t> indices(const std::vector<twk::CardCallRecord> &records)
{
    std::vector<std::uint32_t> out;
    for (const auto &r : records)
        out.push_back(r.index);
    return out;
}

// Half-open: range(0, 3) gives {0, 1, 2}, and from >= to gives an empty vector.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = from; i < to; i++)
        out.push_back(i);
    return out;
}

// ---- PS2 unformat ------------------------------------------------------------

struct UnformatCase {
    const char *name;
    std::uint32_t cardPages;
    int cardFlags;                                 // -1: the file's own
    std::function<void(CardOpRequest &)> shape = [](CardOpRequest &) {};
    std::vector<std::uint32_t> failingErases = {}; // blocks the driver refuses
    std::uint32_t eraseCalls;                      // blocks 0 .. eraseCalls - 1
    std::uint32_t erasedBlocks;                    // of the card, from block 0
    // The slot every EraseBlock call must carry. Any value other than 0 also means every erase is
    // expected to be logged as refused.
    std::uint32_t expectedSlot;
    // The status that run() must return for this case.
    CardOpStatus final;
};
// gtest prints this when a case fails, so the case's name appears instead of its raw bytes.
void PrintTo(const UnformatCase &c, std::ostream *out) { *out << c.name; }

class EnginePs2Unformat : public EngineTest, public ::testing::WithParamInterface<UnformatCase> {};

// Each case runs one unformat on a freshly inserted patterned card and checks three things: which
// blocks received EraseBlock calls, which refusals were logged, and the card's bytes afterwards.
TEST_P(EnginePs2Unformat, ErasesWholeBlocksOfTheChosenGeometry)
{
    const UnformatCase &c = GetParam();
    boot();
    twk::CardInsertOptions options;
    options.cardFlags = c.cardFlags;
    insert(0, patternedPs2Card("card.ps2", c.cardPages, 11), options);
    startEngine();
    // Taken after the engine starts but before faults are set, so the expected bytes start from
    // what the card held just before the operation.
    Bytes before = twk::cardBytes(0);
    twk::CardFaults faults;
    faults.failingEraseBlocks = c.failingErases;
    twk::setCardFaults(0, faults);
    // Clearing the call log and console here leaves only the operation's own calls and lines to be
    // counted.
    twk::clearCardCallLog();
    twk::clearConsoleText();

    CardOpRequest r = request(0, CARD_TYPE_PS2);
    c.shape(r);
    EXPECT_EQ(run(unformatPS2_FN, r), c.final);

    auto erases = calls(CardCall::EraseBlock);
    EXPECT_EQ(indices(erases), range(0, c.eraseCalls));
    for (const auto &e : erases)
        ASSERT_EQ(e.slot, int(c.expectedSlot));
    // An unformat only erases, so any page write is an error.
    EXPECT_TRUE(calls(CardCall::WritePage).empty());

    // Every refused erase is logged with its block; the others are not.
    std::vector<std::string> failures = iopLines("IOP: EraseBlock ");
    std::vector<std::uint32_t> logged;
    for (const auto &line : failures) {
        unsigned block = 0;
        int result = 0;
        // Both the block number and a negative result must parse. A line in any other shape fails
        // the test.
        ASSERT_EQ(sscanf(line.c_str(), "IOP: EraseBlock %u failed with %d", &block, &result), 2)
            << line;
        EXPECT_LT(result, 0) << line;
        logged.push_back(block);
    }
    std::vector<std::uint32_t> refused;
    // A block counts as refused if it is listed in failingErases, lies past the card's whole
    // blocks, or the erases are addressed to a slot other than 0. For example, TreatedAs16Mb
    // issues 2 * BLOCKS_8MB erases on an 8 MB card, so blocks BLOCKS_8MB up to the last call are
    // expected in the log, in ascending order.
    for (std::uint32_t b = 0; b < c.eraseCalls; b++) {
        bool failing = std::find(c.failingErases.begin(), c.failingErases.end(), b) !=
                       c.failingErases.end();
        bool pastEnd = b >= c.cardPages / PS2_PAGES_PER_BLOCK;
        if (failing || pastEnd || c.expectedSlot != 0)
            refused.push_back(b);
    }
    EXPECT_EQ(logged, refused);

    // The erased blocks read all erased, spare bytes too; the rest is as it was.
    std::uint8_t erased = (c.cardFlags >= 0 && (c.cardFlags & CARD_FLAG_ERASED_ZERO)) ? 0x00 : 0xFF;
    Bytes expected = before;
    // erasedBlocks stops at the real card even when more erases were issued. Slot1 sets it to 0,
    // so the card must come back unchanged. Refused blocks keep their old bytes.
    for (std::uint32_t b = 0; b < c.erasedBlocks; b++) {
        if (std::find(c.failingErases.begin(), c.failingErases.end(), b) != c.failingErases.end())
            continue;
        std::fill_n(expected.begin() + std::ptrdiff_t(b) * BLOCK_RAW_SIZE, BLOCK_RAW_SIZE, erased);
    }
    EXPECT_TRUE(sameBytes(expected, twk::cardBytes(0)));
}

// PageCount16390 passes a page count that is not a whole number of blocks, and the erases still
// stop at the last whole block. Forced2KeepsTableGeometry sets a forced geometry of 32 pages per
// block, yet the erases follow SMALL_BLOCKS, which is worked out from PS2_PAGES_PER_BLOCK.
// TreatedAs16Mb issues erases past the card's end and ends in a card fault.
INSTANTIATE_TEST_SUITE_P(
    , EnginePs2Unformat,
    ::testing::Values(
        UnformatCase{.name = "Whole8MbCard", .cardPages = PAGES_8MB, .cardFlags = -1,
                     .eraseCalls = BLOCKS_8MB, .erasedBlocks = BLOCKS_8MB, .expectedSlot = 0,
                     .final = STATUS_SUCCESS},
        UnformatCase{.name = "ErasedBytesReadZero", .cardPages = SMALL_PAGES, .cardFlags = 0x3B,
                     .eraseCalls = SMALL_BLOCKS, .erasedBlocks = SMALL_BLOCKS, .expectedSlot = 0,
                     .final = STATUS_SUCCESS},
        // Pages behind the last whole block are not erased.
        UnformatCase{.name = "PageCount16390", .cardPages = PAGES_8MB, .cardFlags = -1,
                     .shape = [](CardOpRequest &r) { r.pageCount = 16390; },
                     .eraseCalls = BLOCKS_8MB, .erasedBlocks = BLOCKS_8MB, .expectedSlot = 0,
                     .final = STATUS_SUCCESS},
        UnformatCase{.name = "TreatedAs16Mb", .cardPages = PAGES_8MB, .cardFlags = -1,
                     .shape = [](CardOpRequest &r) { r.pageCount = 32768; },
                     .eraseCalls = 2 * BLOCKS_8MB, .erasedBlocks = BLOCKS_8MB, .expectedSlot = 0,
                     .final = STATUS_CARD_FAULT},
        UnformatCase{.name = "Forced2KeepsTableGeometry", .cardPages = SMALL_PAGES, .cardFlags = -1,
                     .shape = [](CardOpRequest &r) { r.forceGeometry = 2; r.pagesPerBlock = 32; },
                     .eraseCalls = SMALL_BLOCKS, .erasedBlocks = SMALL_BLOCKS, .expectedSlot = 0,
                     .final = STATUS_SUCCESS},
        // Judged by slot 0's entry, addressed to slot 1, which this driver
        // does not have.
        UnformatCase{.name = "Slot1", .cardPages = SMALL_PAGES, .cardFlags = -1,
                     .shape = [](CardOpRequest &r) { r.slot = 1; }, .eraseCalls = SMALL_BLOCKS,
                     .erasedBlocks = 0, .expectedSlot = 1, .final = STATUS_CARD_FAULT},
        UnformatCase{.name = "RefusedErases", .cardPages = SMALL_PAGES, .cardFlags = -1,
                     .failingErases = {3, 100}, .eraseCalls = SMALL_BLOCKS,
                     .erasedBlocks = SMALL_BLOCKS, .expectedSlot = 0, .final = STATUS_CARD_FAULT}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- PSX format and unformat ---------------------------------------------------

// What a format writes to frame f.
Bytes formattedFrame(std::uint32_t f)
{
    // Starts all zero, so frames past 35 stay entirely zero, and their last byte, the XOR of
    // zeros, is 0 as well.
    Bytes frame(PSX_FRAME_SIZE, 0);
    if (f == 0) {
        frame[0] = 'M';
        frame[1] = 'C';
        // The last byte is the XOR of the bytes before it: 'M' (0x4D) ^ 'C' (0x43) = 0x0E.
        frame[127] = 0x0E;
    } else if (f <= 15) {
        frame[0] = 0xA0;
        frame[8] = 0xFF;
        frame[9] = 0xFF;
        // 0xA0 ^ 0xFF ^ 0xFF = 0xA0, so the last byte repeats the first.
        frame[127] = 0xA0;
    } else if (f <= 35) {
        // Four 0xFF bytes XOR to 0, so the last byte stays 0.
        frame[0] = frame[1] = frame[2] = frame[3] = 0xFF;
    }
    return frame;
}

enum class PsxOp { FullFormat, QuickFormat, Unformat };

struct PsxCase {
    const char *name;
    twk::CardKind kind;
    PsxOp op;
    // Frame indices whose writes the driver refuses.
    std::vector<std::uint32_t> failingWrites = {};
};
void PrintTo(const PsxCase &c, std::ostream *out) { *out << c.name; }

class EnginePsxFrames : public EngineTest, public ::testing::WithParamInterface<PsxCase> {};

TEST_P(EnginePsxFrames, WritesTheLayoutFrameByFrame)
{
    const PsxCase &c = GetParam();
    boot();
    // A PocketStation card is inserted as a .pda file and addressed with CARD_TYPE_PDA. Every
    // other case uses a PSX .mcr file.
    const int type = c.kind == twk::CardKind::PDA ? CARD_TYPE_PDA : CARD_TYPE_PSX;
    insert(1, patternedPsxCard(c.kind == twk::CardKind::PDA ? "card.pda" : "card.mcr", 9));
    startEngine();
    Bytes before = twk::cardBytes(1);
    twk::CardFaults faults;
    faults.failingFrameWrites = c.failingWrites;
    twk::setCardFaults(1, faults);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    CardOpRequest r = request(1, type);
    r.quick = c.op == PsxOp::QuickFormat;
    r.pageCount = 5; // ignored by PSX operations
    int function = c.op == PsxOp::Unformat ? unformatPSX_FN : formatPSX_FN;
    // A single refused frame is enough to make the status a card fault. The next check shows that
    // writing still goes on to the last frame.
    EXPECT_EQ(run(function, r), c.failingWrites.empty() ? STATUS_SUCCESS : STATUS_CARD_FAULT);

    std::uint32_t written = c.op == PsxOp::QuickFormat ? PSX_QUICK_FRAMES : PSX_CARD_FRAMES;
    EXPECT_EQ(indices(calls(CardCall::WriteFrame)), range(0, written));

    std::vector<std::string> expectedLog;
    // Each refused frame logs one line, in the order of failingWrites. Only the text up to "value
    // " is compared.
    for (std::uint32_t f : c.failingWrites)
        expectedLog.push_back("IOP: psx write page " + std::to_string(f) + ", value ");
    std::vector<std::string> log = iopLines("IOP: psx write page ");
    ASSERT_EQ(log.size(), expectedLog.size());
    for (std::size_t i = 0; i < log.size(); i++)
        EXPECT_EQ(log[i].rfind(expectedLog[i], 0), 0u) << log[i];

    Bytes card = twk::cardBytes(1);
    ASSERT_EQ(card.size(), PSX_CARD_SIZE);
    for (std::uint32_t f = 0; f < PSX_CARD_FRAMES; f++) {
        auto at = card.begin() + std::ptrdiff_t(f) * PSX_FRAME_SIZE;
        Bytes actual(at, at + PSX_FRAME_SIZE);
        Bytes expected;
        bool refused = std::find(c.failingWrites.begin(), c.failingWrites.end(), f) !=
                       c.failingWrites.end();
        // Frames beyond the quick range, and frames whose write was refused, must hold exactly
        // their previous bytes.
        if (f >= written || refused)
            expected.assign(before.begin() + std::ptrdiff_t(f) * PSX_FRAME_SIZE,
                            before.begin() + std::ptrdiff_t(f + 1) * PSX_FRAME_SIZE);
        else if (c.op == PsxOp::Unformat)
            expected.assign(PSX_FRAME_SIZE, 0);
        else
            expected = formattedFrame(f);
        ASSERT_TRUE(sameBytes(expected, actual)) << "frame " << f;
        // The checksum check runs only on frames the format actually wrote. An unformat's zero
        // frames are already fully compared by sameBytes.
        if (c.op != PsxOp::Unformat && f < written && !refused) {
            std::uint8_t sum = 0;
            for (std::uint32_t i = 0; i + 1 < PSX_FRAME_SIZE; i++)
                sum ^= actual[i];
            ASSERT_EQ(sum, actual[PSX_FRAME_SIZE - 1]) << "checksum of frame " << f;
        }
    }
}

// FormatWithRefusedFrames refuses three frames: the header frame, the first frame of the 16–35
// range and a frame that is all zero.
INSTANTIATE_TEST_SUITE_P(
    , EnginePsxFrames,
    ::testing::Values(
        PsxCase{.name = "FullFormat", .kind = twk::CardKind::PSX, .op = PsxOp::FullFormat},
        PsxCase{.name = "QuickFormat", .kind = twk::CardKind::PSX, .op = PsxOp::QuickFormat},
        PsxCase{.name = "PocketStationFormat", .kind = twk::CardKind::PDA, .op = PsxOp::FullFormat},
        PsxCase{.name = "FormatWithRefusedFrames", .kind = twk::CardKind::PSX,
                .op = PsxOp::FullFormat, .failingWrites = {0, 16, 700}},
        PsxCase{.name = "Unformat", .kind = twk::CardKind::PSX, .op = PsxOp::Unformat},
        PsxCase{.name = "UnformatWithRefusedFrame", .kind = twk::CardKind::PSX,
                .op = PsxOp::Unformat, .failingWrites = {1023}}),
    [](const auto &info) { return std::string(info.param.name); });

class EnginePsxForced : public EngineTest {};

// Forced geometry skips the type check and brings its own frames: on an
// empty port every frame write is refused, logged, and the card fault shows.
TEST_F(EnginePsxForced, QuickFormatOfEmptyPortLogsEveryFrame)
{
    startEngine();
    twk::clearConsoleText();
    CardOpRequest r = request(0, CARD_TYPE_PSX);
    r.forceGeometry = 1;
    r.quick = 1;
    EXPECT_EQ(run(formatPSX_FN, r), STATUS_CARD_FAULT);
    // One log line per quick frame shows that the forced format tries all 64 frames even though
    // each one is refused.
    EXPECT_EQ(iopLines("IOP: psx write page ").size(), PSX_QUICK_FRAMES);
}

} // namespace
} // namespace engine_test
