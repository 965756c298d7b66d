// A card pulled out, or swapped for another, while an operation runs: the
// operation stops at the first transfer that finds it gone, in whichever phase
// that comes, and fails where its progress stood; the card put in its place
// keeps every byte, and a make-image leaves the folder as it was.
#include <filesystem>
#include <map>

#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

// A 1 MB PS2 card: the size plays no part.
constexpr std::uint32_t PAGES = 2048;
const char *const GONE_LINE = "IOP: the card in port 0 was pulled out or changed: the operation stops";

// Where the card leaves: just before a transfer of the operation, counted
// from 0 in the order it makes them. A phase's point is the nth transfer of
// the phase's kind; the first and the last are the operation's own.
struct SwapPoint {
    const char *name;
    twk::CardCall kind = twk::CardCall::Detect; // Detect: the first or the last
    std::size_t nth = 0;                        // of kind, from 0
    bool last = false;
};
const SwapPoint FIRST{.name = "AtTheFirst"};
const SwapPoint LAST{.name = "AtTheLast", .last = true};

struct SwapCase {
    const char *name;
    int function;
    int cardType;
    bool quick = false;
    bool restore = false; // the request names an image file the test makes
    bool makeImage = false;
    std::vector<SwapPoint> phases;
};

struct SwapRow {
    SwapCase op;
    SwapPoint point;
};
void PrintTo(const SwapRow &r, std::ostream *out) { *out << r.op.name << r.point.name; }

const SwapCase CASES[] = {
    {.name = "Ps2FullFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2,
     .phases = {{.name = "InTheErase", .kind = twk::CardCall::EraseBlock, .nth = 64},
                {.name = "InTheScan", .kind = twk::CardCall::ReadPage, .nth = 1000},
                {.name = "InTheWrites", .kind = twk::CardCall::WritePage, .nth = 10}}},
    {.name = "Ps2QuickFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .quick = true,
     .phases = {{.name = "InTheErase", .kind = twk::CardCall::EraseBlock, .nth = 64},
                {.name = "InTheScan", .kind = twk::CardCall::ReadPage, .nth = 64},
                {.name = "InTheWrites", .kind = twk::CardCall::WritePage, .nth = 10}}},
    {.name = "Ps2Unformat", .function = unformatPS2_FN, .cardType = CARD_TYPE_PS2,
     .phases = {{.name = "InTheErase", .kind = twk::CardCall::EraseBlock, .nth = 64}}},
    {.name = "Ps2MakeImage", .function = writePS2image_FN, .cardType = CARD_TYPE_PS2,
     .makeImage = true,
     .phases = {{.name = "InTheReads", .kind = twk::CardCall::ReadPage, .nth = 1000}}},
    {.name = "Ps2Restore", .function = readPS2image_FN, .cardType = CARD_TYPE_PS2,
     .restore = true,
     .phases = {{.name = "InTheErase", .kind = twk::CardCall::EraseBlock, .nth = 64},
                {.name = "InTheWrites", .kind = twk::CardCall::WritePage, .nth = 1000}}},
    {.name = "PsxFormat", .function = formatPSX_FN, .cardType = CARD_TYPE_PSX,
     .phases = {{.name = "InTheWrites", .kind = twk::CardCall::WriteFrame, .nth = 500}}},
    {.name = "PsxUnformat", .function = unformatPSX_FN, .cardType = CARD_TYPE_PSX,
     .phases = {{.name = "InTheWrites", .kind = twk::CardCall::WriteFrame, .nth = 500}}},
    {.name = "PsxMakeImage", .function = writePSXimage_FN, .cardType = CARD_TYPE_PSX,
     .makeImage = true,
     .phases = {{.name = "InTheReads", .kind = twk::CardCall::ReadFrame, .nth = 500}}},
    {.name = "PsxRestore", .function = readPSXimage_FN, .cardType = CARD_TYPE_PSX, .restore = true,
     .phases = {{.name = "InTheWrites", .kind = twk::CardCall::WriteFrame, .nth = 500}}},
};

std::vector<SwapRow> rows()
{
    std::vector<SwapRow> all;
    for (const SwapCase &c : CASES) {
        all.push_back({c, FIRST});
        for (const SwapPoint &phase : c.phases)
            all.push_back({c, phase});
        all.push_back({c, LAST});
    }
    return all;
}

// Every file of the folder by name, with its bytes.
std::map<std::string, Bytes> folderFiles(const fs::path &folder)
{
    std::map<std::string, Bytes> files;
    for (const auto &entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = twk::test::readFile(entry.path());
    return files;
}

class EngineCardSwap : public EngineTest,
                       public ::testing::WithParamInterface<std::tuple<SwapRow, bool>> {
protected:
    CardOpStatus runOn(const SwapCase &c, const char *image, const char *info)
    {
        CardOpRequest r = request(0, c.cardType);
        r.quick = c.quick;
        setPath(r.imagePath, image);
        setPath(r.infoPath, info);
        twk::clearCardCallLog();
        twk::clearConsoleText();
        return run(c.function, r);
    }

    // The index, among the operation's transfers, of the point.
    static std::size_t indexOf(const SwapPoint &point, const std::vector<twk::CardCallRecord> &transfers)
    {
        if (point.last)
            return transfers.size() - 1;
        if (point.kind == twk::CardCall::Detect)
            return 0;
        std::size_t seen = 0;
        for (std::size_t i = 0; i < transfers.size(); ++i)
            if (transfers[i].call == point.kind && seen++ == point.nth)
                return i;
        ADD_FAILURE() << "no such transfer";
        return 0;
    }
};

TEST_P(EngineCardSwap, StopsTheOperationAndLeavesTheNewCardAlone)
{
    const auto &[row, swapped] = GetParam();
    const SwapCase &c = row.op;
    const bool ps2 = c.cardType == CARD_TYPE_PS2;
    boot();
    startEngine({}, Module::Probe);
    auto card = [&](const char *name, std::uint32_t seed) {
        return ps2 ? patternedPs2Card(std::string(name) + ".ps2", PAGES, seed)
                   : patternedPsxCard(std::string(name) + ".mcr", seed);
    };
    if (c.restore) {
        Bytes image = patternBytes(ps2 ? PAGES * PS2_PAGE_SIZE : 1024 * PSX_FRAME_SIZE, 3);
        ASSERT_TRUE(twk::test::writeFile(hostFolder_ / "image.bin", image));
    }

    // The operation whole, on a card of its own: the transfers it makes.
    insert(0, card("whole", 4));
    ASSERT_EQ(runOn(c, c.makeImage ? "host:whole.bin" : "host:image.bin", "host:whole.mci"),
              STATUS_SUCCESS);
    std::vector<twk::CardCallRecord> transfers;
    for (const auto &record : twk::cardCallLog())
        if (isTransfer(record))
            transfers.push_back(record);
    const std::size_t at = indexOf(row.point, transfers);
    twk::pullCard(0);
    fs::remove(hostFolder_ / "whole.bin");
    fs::remove(hostFolder_ / "whole.mci");

    // Earlier files of the names a make-image writes.
    if (c.makeImage) {
        ASSERT_TRUE(twk::test::writeFile(hostFolder_ / "image.bin", patternBytes(1000, 5)));
        if (ps2) {
            ASSERT_TRUE(twk::test::writeFile(hostFolder_ / "image.mci", patternBytes(16, 6)));
        }
    }
    const std::map<std::string, Bytes> folderBefore = folderFiles(hostFolder_);
    std::string a = card("a", 1);
    std::string b = card("b", 2);
    insert(0, a);
    const Bytes bBefore = twk::test::readFile(b);
    twk::CardFaults faults;
    faults.pullAtTransfer = at;
    if (swapped)
        faults.swapInAtPull = b;
    twk::setCardFaults(0, faults);

    CardOpStatus end = runOn(c, "host:image.bin", "host:image.mci");
    EXPECT_EQ(end.finished, 1);
    EXPECT_EQ(end.failed, 1);
    // Where it stood when the card went: nothing published after.
    EXPECT_EQ(end.progress, lastPublishedProgress());
    EXPECT_LT(end.progress, 1000);
    // The transfer that found the card gone was the last one.
    EXPECT_EQ(transferCount(), at + 1);
    EXPECT_TRUE(calls(twk::CardCall::Flush).empty());

    EXPECT_EQ(twk::cardInserted(0), swapped);
    if (swapped)
        twk::pullCard(0);
    EXPECT_TRUE(sameBytes(bBefore, twk::test::readFile(b)));
    // One line says why; no transfer after it is tried and logged as a bad
    // page, block or frame.
    EXPECT_EQ(iopCount(GONE_LINE), 1u) << twk::iopConsoleText();
    for (const char *failure : {"IOP: EraseBlock", "WritePage", "Found bad block",
                                "IOP: problem reading", "IOP: psx write page",
                                "IOP: problem writing"})
        EXPECT_TRUE(iopLines(failure).empty()) << failure;
    // The earlier files as they were, and no other file.
    const std::map<std::string, Bytes> folderAfter = folderFiles(hostFolder_);
    EXPECT_EQ(folderAfter.size(), folderBefore.size());
    for (const auto &[name, bytes] : folderBefore) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(folderAfter.count(name));
        EXPECT_TRUE(sameBytes(bytes, folderAfter.at(name)));
    }
}

INSTANTIATE_TEST_SUITE_P(, EngineCardSwap,
                         ::testing::Combine(::testing::ValuesIn(rows()), ::testing::Bool()),
                         [](const auto &info) {
                             const SwapRow &row = std::get<0>(info.param);
                             return std::string(row.op.name) + row.point.name +
                                    (std::get<1>(info.param) ? "Swapped" : "Pulled");
                         });

} // namespace
} // namespace engine_test
