// Card writes the host refuses while an operation writes the card - no space
// for a sparse card file's blocks, an I/O error, the card file cut short, the
// disk failing the card file's sync: the operation stops at the transfer or
// the flush that meets the refusal and fails where its progress stood. One
// line names the card file and the host's reason, one says that the
// operation stops.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/console/faults.h"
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

// Every operation that writes the card, writing its last page or frame.
const OpCase OPERATIONS[] = {
    {.name = "Ps2FullFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2,
     .lastPageLast = false},
    {.name = "Ps2QuickFormat", .function = formatPS2_FN, .cardType = CARD_TYPE_PS2, .quick = true,
     .lastPageLast = false},
    {.name = "Ps2Unformat", .function = unformatPS2_FN, .cardType = CARD_TYPE_PS2},
    {.name = "Ps2Restore", .function = readPS2image_FN, .cardType = CARD_TYPE_PS2, .restore = true},
    {.name = "PsxFormat", .function = formatPSX_FN, .cardType = CARD_TYPE_PSX},
    {.name = "PsxUnformat", .function = unformatPSX_FN, .cardType = CARD_TYPE_PSX},
    {.name = "PsxRestore", .function = readPSXimage_FN, .cardType = CARD_TYPE_PSX, .restore = true},
};
// A quick PSX format writes the card's first frames only.
const OpCase PSX_QUICK_FORMAT{.name = "PsxQuickFormat", .function = formatPSX_FN,
                              .cardType = CARD_TYPE_PSX, .quick = true, .lastPageLast = false};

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

class RefusedWritesTest : public EngineTest {
protected:
    // Boots and starts the engine's probe build with this driver, and makes
    // the image a restore reads.
    void start(const OpCase &c, const twk::CardDriverConfig &driver = {})
    {
        boot();
        startEngine(driver, Module::Probe);
        if (c.restore) {
            Bytes image = patternBytes(isPs2(c) ? PAGES * PS2_PAGE_SIZE : PSX_CARD_SIZE, 3);
            ASSERT_TRUE(twk::test::writeFile(hostFolder_ / "image.bin", image));
        }
    }
    static bool isPs2(const OpCase &c) { return c.cardType == CARD_TYPE_PS2; }
    // A patterned card file of the operation's kind.
    std::string card(const OpCase &c, const std::string &name)
    {
        return isPs2(c) ? patternedPs2Card(name + ".ps2", PAGES, 1)
                        : patternedPsxCard(name + ".mcr", 1);
    }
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
    // The operation failed where its progress stood, with the line that names
    // the card file and the host's reason and the line that stops it, once
    // each, and no line of an ordinary card failure.
    void expectStoppedBy(const CardOpStatus &end, const std::string &path, const char *reason)
    {
        EXPECT_EQ(end.finished, 1);
        EXPECT_EQ(end.failed, 1);
        EXPECT_EQ(end.progress, lastPublishedProgress());
        EXPECT_EQ(iopCount("console: mcman: port 0: " + path + ": not written: " + reason + "\n"),
                  1u)
            << twk::iopConsoleText();
        EXPECT_EQ(iopCount(STOP_LINE), 1u) << twk::iopConsoleText();
        for (const char *failure : {"IOP: EraseBlock", "WritePage", "Found bad block",
                                    "IOP: problem writing", "IOP: psx write page",
                                    "IOP: the card in port 0 did not take"})
            EXPECT_TRUE(iopLines(failure).empty()) << failure;
    }
    // The page, block and frame transfers and the flushes in the call log.
    static std::vector<twk::CardCallRecord> work()
    {
        std::vector<twk::CardCallRecord> done;
        for (const twk::CardCallRecord &record : twk::cardCallLog())
            if (isTransfer(record) || record.call == twk::CardCall::Flush)
                done.push_back(record);
        return done;
    }
};

class EngineRefusedWrites
    : public RefusedWritesTest,
      public ::testing::WithParamInterface<std::tuple<OpCase, RefusalCase>> {};

TEST_P(EngineRefusedWrites, StopTheOperationWithTheHostsReason)
{
    const auto &[c, refusal] = GetParam();
    const bool ps2 = isPs2(c);
    start(c);

    // The same operation unrefused: every transfer it makes.
    insert(0, card(c, "whole"));
    ASSERT_EQ(runOn(c), STATUS_SUCCESS);
    const std::size_t allTransfers = transferCount();
    twk::pullCard(0);

    const std::string path = card(c, "refused");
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
    expectStoppedBy(runOn(c), path, refusal.reason);

    // The refusal is met by a transfer (the writes gathered before it are
    // refused with it) or by the flush before the final status.
    const std::vector<twk::CardCallRecord> work = RefusedWritesTest::work();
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
}

INSTANTIATE_TEST_SUITE_P(
    , EngineRefusedWrites,
    ::testing::Combine(
        ::testing::ValuesIn(OPERATIONS),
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

// The disk failing the card file's sync, which ends every operation that
// writes the card: one sync for the whole operation (the second sync from
// now is the next operation's), and a failed one fails the operation there.
class EngineRefusedSync : public RefusedWritesTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(EngineRefusedSync, FailsTheOperationAtItsEnd)
{
    const OpCase &c = GetParam();
    start(c);
    const std::string path = card(c, "synced");
    insert(0, path);
    twk::injectFault(twk::FaultKind::CardSync, 2);
    ASSERT_EQ(runOn(c), STATUS_SUCCESS) << twk::iopConsoleText();

    expectStoppedBy(runOn(c), path, "the sync to the disk failed: Input/output error");
    const std::vector<twk::CardCallRecord> work = RefusedWritesTest::work();
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.back().call, twk::CardCall::Flush);
}

std::vector<OpCase> everyWritingOperation()
{
    std::vector<OpCase> all(std::begin(OPERATIONS), std::end(OPERATIONS));
    all.push_back(PSX_QUICK_FORMAT);
    return all;
}

INSTANTIATE_TEST_SUITE_P(, EngineRefusedSync, ::testing::ValuesIn(everyWritingOperation()),
                         [](const auto &info) { return std::string(info.param.name); });

// A driver without the flush writes every transfer's bytes to the card file
// before the transfer returns: the refusal of the card's last writes fails
// the transfer that made them, where a driver that gathered them would have
// met it only after the operation reported success.
class EngineRefusedWritesWithoutFlush : public RefusedWritesTest,
                                        public ::testing::WithParamInterface<OpCase> {};

TEST_P(EngineRefusedWritesWithoutFlush, FailTheTransferThatMeetsThem)
{
    const OpCase &c = GetParam();
    const bool ps2 = isPs2(c);
    twk::CardDriverConfig withoutFlush;
    withoutFlush.tableLength = CARD_SLOT_FLUSH;
    start(c, withoutFlush);
    const std::string path = card(c, "refused");
    insert(0, path);
    const std::uint64_t from =
        std::filesystem::file_size(path) - (ps2 ? PS2_RAW_PAGE_SIZE : PSX_FRAME_SIZE);
    twk::CardFaults faults;
    faults.hostWritesFailFrom = from;
    faults.hostWriteError = ENOSPC;
    twk::setCardFaults(0, faults);

    expectStoppedBy(runOn(c), path, "No space left on device");
    const std::vector<twk::CardCallRecord> work = RefusedWritesTest::work();
    ASSERT_FALSE(work.empty());
    EXPECT_GT(writtenEnd(work.back(), ps2), from);
}

INSTANTIATE_TEST_SUITE_P(, EngineRefusedWritesWithoutFlush, ::testing::ValuesIn(OPERATIONS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace engine_test
