// Card writes the host refuses while an operation writes the card - no space
// for a sparse card file's blocks, an I/O error, the card file cut short: the
// operation stops at the transfer or the flush that meets the refusal and
// fails where its progress stood. One line names the card file and the
// host's reason, one says that the operation stops.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

// A 4 MiB PS2 card: writes gather in runs of up to 1 MiB, so a refusal a
// quarter into the card comes while most of the work is still ahead.
constexpr std::uint32_t PAGES = 8192;
const char *const STOP_LINE = "IOP: a write to the card in port 0 was refused: the operation stops";

struct OpCase {
    const char *name;
    int function;
    int cardType;
    bool quick = false;
    bool restore = false; // the request names an image file the test makes
    // Its last write is the card's last page (not a format's, whose erases
    // reach the file before its scan reads).
    bool lastPageLast = true;
};
void PrintTo(const OpCase &c, std::ostream *out) { *out << c.name; }

enum class Refusal { NoSpace, IoError, CutShort };
struct RefusalCase {
    const char *name;
    Refusal refusal;
    bool lastPage; // from the card file's last page on; else from a quarter into it
    const char *reason;
};
void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

// Where in the card file the bytes a write or erase covers end; 0 for reads.
std::uint64_t writtenEnd(const twk::CardCallRecord &r, bool ps2)
{
    const std::uint64_t unit = ps2 ? PS2_RAW_PAGE_SIZE : PSX_FRAME_SIZE;
    switch (r.call) {
    case twk::CardCall::WritePage:
    case twk::CardCall::WriteFrame:
        return (r.index + std::uint64_t{1}) * unit;
    case twk::CardCall::EraseBlock:
        return (r.index + std::uint64_t{1}) * PS2_PAGES_PER_BLOCK * unit;
    default:
        return 0;
    }
}

class EngineRefusedWrites
    : public EngineTest,
      public ::testing::WithParamInterface<std::tuple<OpCase, RefusalCase>> {
protected:
    // The operation on the card in port 0, its call log kept.
    CardOpStatus runOn(const OpCase &c)
    {
        twk::clearCardCallLog();
        twk::clearConsoleText();
        CardOpRequest r = request(0, c.cardType);
        r.quick = c.quick;
        setPath(r.imagePath, "host:image.bin");
        return run(c.function, r);
    }
};

TEST_P(EngineRefusedWrites, StopTheOperationWithTheHostsReason)
{
    const auto &[c, refusal] = GetParam();
    const bool ps2 = c.cardType == CARD_TYPE_PS2;
    boot();
    startEngine({}, Module::Probe);
    if (c.restore) {
        Bytes image = patternBytes(ps2 ? PAGES * PS2_PAGE_SIZE : PSX_CARD_SIZE, 3);
        ASSERT_TRUE(twk::test::writeFile(hostFolder_ / "image.bin", image));
    }
    auto card = [&](const char *name) {
        return ps2 ? patternedPs2Card(std::string(name) + ".ps2", PAGES, 1)
                   : patternedPsxCard(std::string(name) + ".mcr", 1);
    };

    // The same operation unrefused: every transfer it makes.
    insert(0, card("whole"));
    ASSERT_EQ(runOn(c), STATUS_SUCCESS);
    const std::size_t allTransfers = transferCount();
    twk::pullCard(0);

    const std::string path = card("refused");
    insert(0, path);
    const std::uint64_t fileSize = std::filesystem::file_size(path);
    const std::uint64_t from =
        refusal.lastPage ? fileSize - (ps2 ? PS2_RAW_PAGE_SIZE : PSX_FRAME_SIZE) : fileSize / 4;
    if (refusal.refusal == Refusal::CutShort) {
        ASSERT_EQ(::truncate(path.c_str(), off_t(from)), 0);
    } else {
        twk::CardFaults faults;
        faults.hostWritesFailFrom = from;
        faults.hostWriteError = refusal.refusal == Refusal::NoSpace ? ENOSPC : EIO;
        twk::setCardFaults(0, faults);
    }
    CardOpStatus end = runOn(c);
    EXPECT_EQ(end.finished, 1);
    EXPECT_EQ(end.failed, 1);
    EXPECT_EQ(end.progress, lastPublishedProgress());

    // The refusal is met by a transfer (the writes gathered before it are
    // refused with it) or by the flush before the final status.
    std::vector<twk::CardCallRecord> work;
    for (const twk::CardCallRecord &record : twk::cardCallLog())
        if (isTransfer(record) || record.call == twk::CardCall::Flush)
            work.push_back(record);
    ASSERT_FALSE(work.empty());
    const bool metAtTheFlush = work.back().call == twk::CardCall::Flush;
    if (metAtTheFlush) {
        EXPECT_EQ(transferCount(), allTransfers);
    } else {
        EXPECT_LE(transferCount(), allTransfers);
    }
    if (refusal.refusal == Refusal::CutShort) {
        // The first write past the cut meets it, and nothing follows.
        auto past = std::find_if(work.begin(), work.end(), [&](const twk::CardCallRecord &r) {
            return writtenEnd(r, ps2) > from;
        });
        ASSERT_NE(past, work.end());
        EXPECT_EQ(past + 1, work.end());
    } else if (refusal.lastPage && c.lastPageLast) {
        // Writes the run still held when the work ended: only the flush
        // before the final status finds them refused.
        EXPECT_TRUE(metAtTheFlush);
    }

    EXPECT_EQ(iopCount("console: mcman: port 0: " + path + ": not written: " + refusal.reason + "\n"),
              1u)
        << twk::iopConsoleText();
    EXPECT_EQ(iopCount(STOP_LINE), 1u) << twk::iopConsoleText();
    for (const char *failure : {"IOP: EraseBlock", "WritePage", "Found bad block",
                                "IOP: problem writing", "IOP: psx write page",
                                "IOP: the card in port 0 did not take"})
        EXPECT_TRUE(iopLines(failure).empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(
    , EngineRefusedWrites,
    ::testing::Combine(
        ::testing::Values(
            OpCase{.name = "Ps2FullFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2,
                   .lastPageLast = false},
            OpCase{.name = "Ps2QuickFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2,
                   .quick = true, .lastPageLast = false},
            OpCase{.name = "Ps2Unformat", .function = unformatPS2_FN, .cardType = CARD_TYPE_PS2},
            OpCase{.name = "Ps2Restore", .function = readPS2image_FN, .cardType = CARD_TYPE_PS2,
                   .restore = true},
            OpCase{.name = "PsxFormat", .function = formatPSX_FN, .cardType = CARD_TYPE_PSX},
            OpCase{.name = "PsxUnformat", .function = unformatPSX_FN, .cardType = CARD_TYPE_PSX},
            OpCase{.name = "PsxRestore", .function = readPSXimage_FN, .cardType = CARD_TYPE_PSX,
                   .restore = true}),
        ::testing::Values(
            RefusalCase{.name = "NoSpace", .refusal = Refusal::NoSpace, .lastPage = false,
                        .reason = "No space left on device"},
            RefusalCase{.name = "NoSpaceForTheLastPage", .refusal = Refusal::NoSpace,
                        .lastPage = true, .reason = "No space left on device"},
            RefusalCase{.name = "IoError", .refusal = Refusal::IoError, .lastPage = false,
                        .reason = "Input/output error"},
            RefusalCase{.name = "CutShort", .refusal = Refusal::CutShort, .lastPage = false,
                        .reason = "the file is shorter than the card (cut by another program?)"},
            RefusalCase{.name = "CutShortBeforeTheLastPage", .refusal = Refusal::CutShort,
                        .lastPage = true,
                        .reason = "the file is shorter than the card (cut by another program?)"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

} // namespace
} // namespace engine_test
