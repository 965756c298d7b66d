// PS2 card images through the card engine: make, restore, chunks, faults.
#include <cstdio>
#include <set>

#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "platform/console/storage.h"
#include "tests/images/image_harness.h"

namespace images {
namespace {

using twk::CardKind;

constexpr std::uint8_t CARD_FLAGS = 0x2B;
constexpr std::uint8_t CARD_FLAGS_ERASED_ZERO = CARD_FLAGS | CARD_FLAG_ERASED_ZERO;

std::uint32_t progressOf(std::uint64_t index, std::uint64_t count)
{
    return static_cast<std::uint32_t>(index * 1000 / count);
}

Bytes infoBytes(std::uint32_t pageCount, std::uint8_t flags)
{
    return {0x4D, 0x43, 0x49, 0x32, 0x00, 0x02, 0x10, 0x00,
            static_cast<std::uint8_t>(pageCount), static_cast<std::uint8_t>(pageCount >> 8),
            static_cast<std::uint8_t>(pageCount >> 16), static_cast<std::uint8_t>(pageCount >> 24),
            flags, 0x00, 0x00, 0x00};
}

// Page data cut, or made up with the erased value, to `pages` whole pages.
Bytes erasedTo(Bytes data, std::uint32_t pages, std::uint8_t erased)
{
    data.resize(std::size_t(pages) * PAGE_SIZE, erased);
    return data;
}

std::string problemLine(std::uint32_t page)
{
    char line[64];
    std::snprintf(line, sizeof line, "IOP: problem reading page %u\n", page);
    return line;
}

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

class Ps2ImageTest : public ImageTest {};

// ---- round trips --------------------------------------------------------------

struct RoundTrip {
    const char *name;
    std::uint32_t pages;
    Device device;
};
void PrintTo(const RoundTrip &c, std::ostream *out) { *out << c.name; }

class Ps2RoundTrip : public Ps2ImageTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(Ps2RoundTrip, FormatImageUnformatRestoreGivesTheSamePagesWithFreshEcc)
{
    const RoundTrip &c = GetParam();
    insertBlank(0, CardKind::PS2, c.pages);
    CardOpRequest format = request(0, CARD_TYPE_PS2, "");
    ASSERT_EQ(run(formatPS2_FN, format), status(1000, 1, 0));
    Bytes formatted = twk::cardBytes(0);

    CardOpRequest make = request(0, CARD_TYPE_PS2, devicePath(c.device, "card.bin"),
                                 devicePath(c.device, "card.mci"));
    ASSERT_EQ(run(writePS2image_FN, make), status(1000, 1, 0));
    Bytes image = readFile(hostPath(c.device, "card.bin"));
    EXPECT_EQ(image.size(), std::size_t(c.pages) * PAGE_SIZE);
    EXPECT_TRUE(sameBytes(pageData(formatted), image));
    EXPECT_TRUE(sameBytes(infoBytes(c.pages, CARD_FLAGS), readFile(hostPath(c.device, "card.mci"))));

    ASSERT_EQ(run(unformatPS2_FN, request(0, CARD_TYPE_PS2, "")), status(1000, 1, 0));
    ASSERT_TRUE(sameBytes(Bytes(image.size(), 0xFF), pageData(twk::cardBytes(0))))
        << "the unformat left data behind";

    CardOpRequest restore = request(0, CARD_TYPE_PS2, devicePath(c.device, "card.bin"));
    ASSERT_EQ(run(readPS2image_FN, restore), status(1000, 1, 0));
    Bytes restored = twk::cardBytes(0);
    EXPECT_TRUE(sameBytes(pageData(formatted), pageData(restored)));
    EXPECT_TRUE(sparesHoldEcc(restored));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Ps2RoundTrip,
    ::testing::Values(RoundTrip{.name = "card8MB_usb", .pages = PAGES_8MB, .device = Device::Usb},
                      RoundTrip{.name = "card16MB_hdd", .pages = PAGES_16MB,
                                .device = Device::Hdd}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Ps2ImageTest, InfoFileOfAStandardCardIsExactlyTheseBytes)
{
    insertBlank(0, CardKind::PS2);
    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    ASSERT_EQ(run(writePS2image_FN, make), status(1000, 1, 0));
    Bytes expected = {0x4D, 0x43, 0x49, 0x32, 0x00, 0x02, 0x10, 0x00,
                      0x00, 0x40, 0x00, 0x00, 0x2B, 0x00, 0x00, 0x00};
    EXPECT_TRUE(sameBytes(expected, readFile(usb_ / "card.mci")));
}

// ---- making an image: page counts, chunks, a full device, unreadable pages ----

struct MakeCase {
    const char *name;
    std::uint32_t requestPages;   // 0: the card's own
    std::uint64_t usbCapacity;    // bytes the USB device takes; UINT64_MAX: no limit
    twk::CardFaults faults = {};
    std::uint8_t cardFlags;
    CardOpStatus expected;
    std::uint64_t imageBytes;              // length of the new image; a failed one leaves none
    std::set<std::uint32_t> badPages = {}; // stored as the erased value, each logged
    std::uint64_t readCalls;               // ReadPage calls made
    const char *stop = nullptr;            // the line of an image stopped past the card's end
    std::uint64_t failingFileWrite = 0;    // the file write that fails (1: the first); 0: none
};
void PrintTo(const MakeCase &c, std::ostream *out) { *out << c.name; }

twk::CardFaults unreadable(std::set<std::uint32_t> pages)
{
    twk::CardFaults faults;
    faults.unreadablePages.assign(pages.begin(), pages.end());
    return faults;
}

twk::CardFaults readFailsTimes(std::uint32_t page, int times)
{
    twk::CardFaults faults;
    faults.failingReadPage = page;
    faults.failingReadCount = times;
    return faults;
}

const std::uint64_t NO_LIMIT = UINT64_MAX;
const std::uint64_t CARD_BYTES = std::uint64_t(PAGES_8MB) * PAGE_SIZE;
const std::uint32_t PAGES_PER_CHUNK = CHUNK_SIZE / PAGE_SIZE;

// Pages go to the file a 32768-byte chunk (64 pages) at a time and what is
// left in one final write: with room for exactly 255 chunks, 16383 pages fail
// at that final write of 63 pages, and with 63 pages more they fit.
const char *const STOPPED_AT_16384 =
    "IOP: writePS2image stopped: page 16384, past the card's 16384 pages, cannot be read\n";

// The info file is written after the image's last chunk.
const std::uint64_t INFO_FILE_WRITE = CARD_BYTES / CHUNK_SIZE + 1;

// Pages go to the file a 32768-byte chunk (64 pages) at a time and what is
// left in one final write: with room for exactly 255 chunks, 16383 pages fail
// at that final write of 63 pages, and with 63 pages more they fit. Past the
// card's end the first page that does not read ends the image, whatever the
// page count asked. A make-image that fails, at any point, leaves the earlier
// image and info file of its names as they were and nothing of its own.
const MakeCase makeCases[] = {
    {.name = "whole_card", .requestPages = 0, .usbCapacity = NO_LIMIT, .cardFlags = CARD_FLAGS,
     .expected = {1000, 1, 0}, .imageBytes = CARD_BYTES, .readCalls = PAGES_8MB},
    {.name = "pages_16383_end_with_a_flush_of_63", .requestPages = 16383, .usbCapacity = NO_LIMIT,
     .cardFlags = CARD_FLAGS, .expected = {1000, 1, 0}, .imageBytes = 16383ull * PAGE_SIZE,
     .readCalls = 16383},
    {.name = "flush_of_63_pages_finds_the_device_full", .requestPages = 16383,
     .usbCapacity = 255ull * CHUNK_SIZE, .cardFlags = CARD_FLAGS, .expected = {1000, 1, 1},
     .imageBytes = 0, .readCalls = 16383},
    {.name = "flush_just_fits", .requestPages = 16383, .usbCapacity = 16383ull * PAGE_SIZE,
     .cardFlags = CARD_FLAGS, .expected = {1000, 1, 0}, .imageBytes = 16383ull * PAGE_SIZE,
     .readCalls = 16383},
    {.name = "device_full_after_three_chunks", .requestPages = 0, .usbCapacity = 3ull * CHUNK_SIZE,
     .cardFlags = CARD_FLAGS, .expected = {progressOf(4 * PAGES_PER_CHUNK - 1, PAGES_8MB), 1, 1},
     .imageBytes = 0, .readCalls = 4 * PAGES_PER_CHUNK},
    {.name = "info_file_write_fails", .requestPages = 0, .usbCapacity = NO_LIMIT,
     .cardFlags = CARD_FLAGS, .expected = {1000, 1, 1}, .imageBytes = 0, .readCalls = PAGES_8MB,
     .failingFileWrite = INFO_FILE_WRITE},
    {.name = "unreadable_pages_fail_the_image", .requestPages = 0, .usbCapacity = NO_LIMIT,
     .faults = unreadable({5, 1000, 16383}), .cardFlags = CARD_FLAGS, .expected = {1000, 1, 1},
     .imageBytes = 0, .badPages = {5, 1000, 16383}, .readCalls = PAGES_8MB + 3 * 4},
    {.name = "unreadable_pages_fail_the_image_with_flag_0x10", .requestPages = 0,
     .usbCapacity = NO_LIMIT, .faults = unreadable({5, 1000}), .cardFlags = CARD_FLAGS_ERASED_ZERO,
     .expected = {1000, 1, 1}, .imageBytes = 0, .badPages = {5, 1000},
     .readCalls = PAGES_8MB + 2 * 4},
    {.name = "a_page_read_on_its_fifth_attempt_is_read", .requestPages = 0, .usbCapacity = NO_LIMIT,
     .faults = readFailsTimes(7, 4), .cardFlags = CARD_FLAGS, .expected = {1000, 1, 0},
     .imageBytes = CARD_BYTES, .readCalls = PAGES_8MB + 4},
    {.name = "a_page_failing_five_reads_is_unreadable", .requestPages = 0, .usbCapacity = NO_LIMIT,
     .faults = readFailsTimes(7, 5), .cardFlags = CARD_FLAGS, .expected = {1000, 1, 1},
     .imageBytes = 0, .badPages = {7}, .readCalls = PAGES_8MB + 4},
    {.name = "pages_past_the_card_end", .requestPages = PAGES_8MB + 3, .usbCapacity = NO_LIMIT,
     .cardFlags = CARD_FLAGS, .expected = {progressOf(PAGES_8MB, PAGES_8MB + 3), 1, 1},
     .imageBytes = 0, .readCalls = PAGES_8MB + 5, .stop = STOPPED_AT_16384},
    {.name = "image_of_16MB_from_an_8MB_card", .requestPages = PAGES_16MB, .usbCapacity = NO_LIMIT,
     .cardFlags = CARD_FLAGS, .expected = {progressOf(PAGES_8MB, PAGES_16MB), 1, 1},
     .imageBytes = 0, .readCalls = PAGES_8MB + 5, .stop = STOPPED_AT_16384},
    {.name = "page_count_of_4294967295", .requestPages = UINT32_MAX, .usbCapacity = NO_LIMIT,
     .cardFlags = CARD_FLAGS, .expected = {progressOf(PAGES_8MB, UINT32_MAX), 1, 1},
     .imageBytes = 0, .readCalls = PAGES_8MB + 5, .stop = STOPPED_AT_16384},
    {.name = "past_the_end_after_an_unreadable_page", .requestPages = PAGES_8MB + 3,
     .usbCapacity = NO_LIMIT, .faults = unreadable({100}), .cardFlags = CARD_FLAGS,
     .expected = {progressOf(PAGES_8MB, PAGES_8MB + 3), 1, 1}, .imageBytes = 0, .badPages = {100},
     .readCalls = PAGES_8MB + 4 + 5, .stop = STOPPED_AT_16384},
};

class Ps2Make : public Ps2ImageTest, public ::testing::WithParamInterface<MakeCase> {};

TEST_P(Ps2Make, ImageHoldsThePagesReadAndTheStatusSaysWhetherItIsWhole)
{
    const MakeCase &c = GetParam();
    twk::CardInsertOptions options;
    options.cardFlags = c.cardFlags;
    Bytes data = insertPatterned(0, CardKind::PS2, PAGES_8MB, 1, options);
    std::uint8_t erased = (c.cardFlags & CARD_FLAG_ERASED_ZERO) ? 0x00 : 0xFF;
    // An earlier image of another card, and its info file.
    const Bytes earlierImage = patternBytes(CARD_BYTES / 2, 7);
    const Bytes earlierInfo = infoBytes(PAGES_8MB / 2, CARD_FLAGS_ERASED_ZERO);
    writeFile(usb_ / "card.bin", earlierImage);
    writeFile(hdd_ / "__common" / "card.mci", earlierInfo);

    // The info file goes to the other device so that a capacity counts the
    // image alone.
    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "pfs0:card.mci");
    make.pageCount = c.requestPages;
    std::uint32_t pages = c.requestPages == 0 ? PAGES_8MB : c.requestPages;
    twk::setCardFaults(0, c.faults);
    twk::setStorageCapacity(twk::StorageDevice::Usb, c.usbCapacity);
    if (c.failingFileWrite != 0)
        twk::injectFault(twk::FaultKind::FileWrite, c.failingFileWrite);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    EXPECT_EQ(run(writePS2image_FN, make), c.expected);

    if (c.expected.failed) {
        EXPECT_TRUE(sameBytes(earlierImage, readFile(usb_ / "card.bin")));
        EXPECT_TRUE(sameBytes(earlierInfo, readFile(hdd_ / "__common" / "card.mci")));
    } else {
        std::uint64_t pagesInImage = (c.imageBytes + PAGE_SIZE - 1) / PAGE_SIZE;
        Bytes expected =
            erasedTo(data, std::uint32_t(std::min<std::uint64_t>(pages, pagesInImage)), erased);
        expected.resize(c.imageBytes);
        EXPECT_TRUE(sameBytes(expected, readFile(usb_ / "card.bin")));
        EXPECT_TRUE(sameBytes(infoBytes(pages, c.cardFlags), readFile(hdd_ / "__common" / "card.mci")));
    }
    // Nothing else stays behind.
    EXPECT_EQ(folderNames(usb_), std::vector<std::string>{"card.bin"});
    EXPECT_EQ(folderNames(hdd_ / "__common"), std::vector<std::string>{"card.mci"});
    EXPECT_EQ(cardCalls(twk::CardCall::ReadPage), c.readCalls);

    std::string log = iopText();
    EXPECT_EQ(occurrences(log, "IOP: problem reading page "), c.badPages.size()) << log;
    for (std::uint32_t page : c.badPages)
        EXPECT_NE(log.find(problemLine(page)), std::string::npos) << problemLine(page);
    EXPECT_EQ(occurrences(log, "IOP: writePS2image stopped"), c.stop ? 1u : 0u) << log;
    if (c.stop) {
        EXPECT_NE(log.find(c.stop), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Ps2Make, ::testing::ValuesIn(makeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Ps2ImageTest, NoPagesGiveAnEmptyImageAndSuccess)
{
    // Forced geometry on an empty port: the card table gives 0 pages.
    CardOpRequest make = request(1, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    make.forceGeometry = 1;
    make.pageSize = PAGE_SIZE;
    make.pagesPerBlock = PAGES_PER_BLOCK;
    make.cardFlags = CARD_FLAGS;
    writeFile(usb_ / "card.bin", patternBytes(100, 1));
    EXPECT_EQ(run(writePS2image_FN, make), status(1000, 1, 0));
    ASSERT_TRUE(std::filesystem::exists(usb_ / "card.bin"));
    EXPECT_TRUE(sameBytes({}, readFile(usb_ / "card.bin")));
    EXPECT_TRUE(sameBytes(infoBytes(0, CARD_FLAGS), readFile(usb_ / "card.mci")));
}

// ---- restoring an image: file lengths, card faults ----------------------------

struct RestoreCase {
    const char *name;
    std::uint64_t fileBytes;
    twk::CardFaults faults = {};
    std::uint8_t cardFlags;
    CardOpStatus expected;
    std::uint32_t pagesWritten;    // pages taken from the file
    const char *logLine = nullptr; // a line that must be printed
};
void PrintTo(const RestoreCase &c, std::ostream *out) { *out << c.name; }

twk::CardFaults failingWrite(std::uint32_t page)
{
    twk::CardFaults faults;
    faults.failingWritePages = {page};
    return faults;
}

twk::CardFaults failingErase(std::uint32_t block)
{
    twk::CardFaults faults;
    faults.failingEraseBlocks = {block};
    return faults;
}

const RestoreCase restoreCases[] = {
    {.name = "exact_image", .fileBytes = CARD_BYTES, .cardFlags = CARD_FLAGS,
     .expected = {1000, 1, 0}, .pagesWritten = PAGES_8MB},
    {.name = "exact_image_with_flag_0x10", .fileBytes = CARD_BYTES,
     .cardFlags = CARD_FLAGS_ERASED_ZERO, .expected = {1000, 1, 0}, .pagesWritten = PAGES_8MB},
    {.name = "a_page_write_fails", .fileBytes = CARD_BYTES, .faults = failingWrite(20),
     .cardFlags = CARD_FLAGS, .expected = {1000, 1, 1}, .pagesWritten = PAGES_8MB,
     .logLine = "WritePage 20 failed with -1\n"},
    {.name = "an_erase_fails", .fileBytes = CARD_BYTES, .faults = failingErase(2),
     .cardFlags = CARD_FLAGS, .expected = {1000, 1, 1}, .pagesWritten = PAGES_8MB,
     .logLine = "IOP: EraseBlock 2 failed with -1\n"},
};

class Ps2Restore : public Ps2ImageTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(Ps2Restore, CardGetsTheImagePagesWithFreshEccAndTheRestErased)
{
    const RestoreCase &c = GetParam();
    twk::CardInsertOptions options;
    options.cardFlags = c.cardFlags;
    insertPatterned(0, CardKind::PS2, PAGES_8MB, 1, options);
    std::uint8_t erased = (c.cardFlags & CARD_FLAG_ERASED_ZERO) ? 0x00 : 0xFF;
    Bytes file = patternBytes(c.fileBytes, 2);
    writeFile(hdd_ / "__common" / "card.bin", file);
    twk::setCardFaults(0, c.faults);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    EXPECT_EQ(run(readPS2image_FN, request(0, CARD_TYPE_PS2, "pfs0:card.bin")), c.expected);

    Bytes card = twk::cardBytes(0);
    Bytes taken(file.begin(), file.begin() + std::ptrdiff_t(std::min<std::size_t>(file.size(), CARD_BYTES)));
    std::size_t writtenBytes = std::size_t(c.pagesWritten) * PAGE_SIZE;
    taken.resize(writtenBytes, erased);
    Bytes expected = erasedTo(taken, PAGES_8MB, erased);
    if (c.faults.failingWritePages.empty()) {
        EXPECT_TRUE(sameBytes(expected, pageData(card)));
        // Written pages carry the ECC of their data; the others stay erased.
        Bytes written(card.begin(), card.begin() + std::ptrdiff_t(c.pagesWritten) * RAW_PAGE_SIZE);
        EXPECT_TRUE(sparesHoldEcc(written));
        for (std::size_t page = c.pagesWritten; page < PAGES_8MB; page++) {
            auto spare = card.begin() + std::ptrdiff_t(page * RAW_PAGE_SIZE + PAGE_SIZE);
            ASSERT_TRUE(std::all_of(spare, spare + SPARE_SIZE, [&](auto b) { return b == erased; }))
                << "spare area of page " << page << " not erased";
        }
    } else {
        // Every page but the refused one holds the image.
        std::uint32_t refused = c.faults.failingWritePages[0];
        Bytes data = pageData(card);
        std::fill_n(data.begin() + std::ptrdiff_t(refused) * PAGE_SIZE, PAGE_SIZE, 0);
        std::fill_n(expected.begin() + std::ptrdiff_t(refused) * PAGE_SIZE, PAGE_SIZE, 0);
        EXPECT_TRUE(sameBytes(expected, data));
    }
    EXPECT_EQ(cardCalls(twk::CardCall::WritePage), c.pagesWritten);
    // The erase phase erases every block, the write phase again each block it
    // begins.
    std::uint32_t blocksBegun = (c.pagesWritten + PAGES_PER_BLOCK - 1) / PAGES_PER_BLOCK;
    EXPECT_EQ(cardCalls(twk::CardCall::EraseBlock), PAGES_8MB / PAGES_PER_BLOCK + blocksBegun);
    if (c.logLine) {
        EXPECT_NE(iopText().find(c.logLine), std::string::npos) << iopText();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Ps2Restore, ::testing::ValuesIn(restoreCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A restore writes nothing unless the file holds exactly the card's pages: an
// empty file, an info file, a piece of an image or a larger card's image is
// refused with the card untouched, saying why. A row says how to make its
// file (up to 16 MiB); only the case that runs makes it.
struct RefusedRestore {
    const char *name;
    Bytes (*file)();
};
void PrintTo(const RefusedRestore &c, std::ostream *out) { *out << c.name; }

std::string sizeRefusal(std::uint64_t bytes)
{
    return "IOP: readPS2image refused: the image has " + std::to_string(bytes) +
           " bytes, the card takes exactly 8388608 (16384 pages of 512 bytes)\n";
}

class Ps2RestoreRefused : public Ps2ImageTest, public ::testing::WithParamInterface<RefusedRestore> {};

TEST_P(Ps2RestoreRefused, LeavesTheCardAsItWas)
{
    const RefusedRestore &c = GetParam();
    insertPatterned(0, CardKind::PS2, PAGES_8MB, 1);
    Bytes before = twk::cardBytes(0);
    const Bytes file = c.file();
    writeFile(usb_ / "card.bin", file);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    EXPECT_EQ(run(readPS2image_FN, request(0, CARD_TYPE_PS2, "mass0:card.bin")), status(0, 1, 1));
    EXPECT_TRUE(sameBytes(before, twk::cardBytes(0)));
    EXPECT_EQ(cardCalls(twk::CardCall::EraseBlock), 0u);
    EXPECT_EQ(cardCalls(twk::CardCall::WritePage), 0u);
    EXPECT_NE(iopText().find(sizeRefusal(file.size())), std::string::npos) << iopText();
}

INSTANTIATE_TEST_SUITE_P(
    Files, Ps2RestoreRefused,
    ::testing::Values(
        RefusedRestore{.name = "empty_file", .file = [] { return Bytes{}; }},
        RefusedRestore{.name = "info_file",
                       .file = [] { return infoBytes(PAGES_8MB, CARD_FLAGS); }},
        RefusedRestore{.name = "half_an_image",
                       .file = [] { return patternBytes(CARD_BYTES / 2, 2); }},
        RefusedRestore{.name = "one_page_short",
                       .file = [] { return patternBytes(CARD_BYTES - PAGE_SIZE, 2); }},
        RefusedRestore{.name = "half_a_page_short",
                       .file = [] { return patternBytes(CARD_BYTES - PAGE_SIZE / 2, 2); }},
        RefusedRestore{.name = "one_byte_long",
                       .file = [] { return patternBytes(CARD_BYTES + 1, 2); }},
        RefusedRestore{.name = "image_of_a_16MB_card",
                       .file = [] { return patternBytes(2 * CARD_BYTES, 2); }}),
    [](const auto &info) { return std::string(info.param.name); });

// A forced page size serves a card the card table does not describe (here its
// geometry query fails): whatever the size, the driver's 512-byte pages land
// in buffers that hold them, and every byte of the image is defined.
class Ps2ForcedPageSize : public Ps2ImageTest, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    static constexpr std::uint32_t PAGES = 4 * PAGES_PER_BLOCK;

    Bytes insertUndescribedCard()
    {
        twk::CardInsertOptions options;
        options.geometryFails = true;
        return insertPatterned(0, CardKind::PS2, PAGES_8MB, 1, options);
    }
    CardOpRequest forced(int function, std::uint32_t pageSize) const
    {
        CardOpRequest r = function == writePS2image_FN
                              ? request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci")
                              : request(0, CARD_TYPE_PS2, "mass0:card.bin");
        r.forceGeometry = 1;
        r.pageSize = static_cast<s32>(pageSize);
        r.pagesPerBlock = PAGES_PER_BLOCK;
        r.cardFlags = CARD_FLAGS;
        r.pageCount = PAGES;
        return r;
    }
};

TEST_P(Ps2ForcedPageSize, MakeImageTakesEachPagesStartAndFillsTheRestErased)
{
    const std::uint32_t pageSize = GetParam();
    Bytes card = insertUndescribedCard();
    EXPECT_EQ(run(writePS2image_FN, forced(writePS2image_FN, pageSize)), status(1000, 1, 0));

    Bytes expected(std::size_t(PAGES) * pageSize, 0xFF);
    for (std::uint32_t page = 0; page < PAGES; page++)
        std::copy_n(card.begin() + std::ptrdiff_t(page) * PAGE_SIZE, std::min(pageSize, PAGE_SIZE),
                    expected.begin() + std::ptrdiff_t(page) * pageSize);
    EXPECT_TRUE(sameBytes(expected, readFile(usb_ / "card.bin")));
}

TEST_P(Ps2ForcedPageSize, RestoreWritesEachImagePageIntoItsCardPage)
{
    const std::uint32_t pageSize = GetParam();
    Bytes card = insertUndescribedCard();
    Bytes file = patternBytes(std::size_t(PAGES) * pageSize, 2);
    writeFile(usb_ / "card.bin", file);
    EXPECT_EQ(run(readPS2image_FN, forced(readPS2image_FN, pageSize)), status(1000, 1, 0));

    // The card keeps its own 512-byte pages: each holds the start of its
    // image page, completed with the erased value. Blocks past the image are
    // not touched.
    Bytes expected = card;
    for (std::uint32_t page = 0; page < PAGES; page++) {
        auto to = expected.begin() + std::ptrdiff_t(page) * PAGE_SIZE;
        std::fill_n(to, PAGE_SIZE, 0xFF);
        std::copy_n(file.begin() + std::ptrdiff_t(page) * pageSize, std::min(pageSize, PAGE_SIZE), to);
    }
    Bytes after = twk::cardBytes(0);
    EXPECT_TRUE(sameBytes(expected, pageData(after)));
    EXPECT_TRUE(sparesHoldEcc(Bytes(after.begin(), after.begin() + std::ptrdiff_t(PAGES) * RAW_PAGE_SIZE)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Ps2ForcedPageSize, ::testing::Values(100u, 256u, 300u, 1024u, 4096u));

// ---- buffers that cannot be had -----------------------------------------------

TEST_F(Ps2ImageTest, MakeImageWithoutItsChunkBufferFailsLeavingTheEarlierFiles)
{
    insertPatterned(0, CardKind::PS2, PAGES_8MB, 1);
    const Bytes earlierImage = patternBytes(CARD_BYTES, 2);
    const Bytes earlierInfo = infoBytes(PAGES_8MB, CARD_FLAGS_ERASED_ZERO);
    writeFile(usb_ / "card.bin", earlierImage);
    writeFile(usb_ / "card.mci", earlierInfo);
    twk::injectFault(twk::FaultKind::Allocation, 1, 1);
    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    EXPECT_EQ(run(writePS2image_FN, make), status(0, 1, 1));
    EXPECT_TRUE(sameBytes(earlierImage, readFile(usb_ / "card.bin")));
    EXPECT_TRUE(sameBytes(earlierInfo, readFile(usb_ / "card.mci")));
    EXPECT_EQ(folderNames(usb_), (std::vector<std::string>{"card.bin", "card.mci"}));
    EXPECT_EQ(cardCalls(twk::CardCall::ReadPage), 0u);
    EXPECT_EQ(occurrences(iopText(),
                          "IOP: writePS2image failed: no memory for the 32768-byte chunk buffer\n"),
              1u);
}

// The page buffer is taken after the chunk: without it the make-image fails
// before it reads a page.
TEST_F(Ps2ImageTest, MakeImageWithoutItsPageBufferFailsLeavingNoFile)
{
    insertPatterned(0, CardKind::PS2, PAGES_8MB, 1);
    twk::injectFault(twk::FaultKind::Allocation, 2, 1);
    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    EXPECT_EQ(run(writePS2image_FN, make), status(0, 1, 1));
    EXPECT_EQ(folderNames(usb_), std::vector<std::string>{});
    EXPECT_EQ(cardCalls(twk::CardCall::ReadPage), 0u);
    EXPECT_EQ(occurrences(iopText(),
                          "IOP: writePS2image failed: no memory for the 1024-byte page buffer\n"),
              1u);
    EXPECT_EQ(occurrences(iopText(), "chunk buffer"), 0u);
}

TEST_F(Ps2ImageTest, RestoreWithoutItsPageBufferFailsAfterTheErasePhase)
{
    insertPatterned(0, CardKind::PS2, PAGES_8MB, 1);
    writeFile(usb_ / "card.bin", patternBytes(CARD_BYTES, 2));
    twk::clearCardCallLog();
    twk::injectFault(twk::FaultKind::Allocation, 1, 1);
    EXPECT_EQ(run(readPS2image_FN, request(0, CARD_TYPE_PS2, "mass0:card.bin")),
              status(progressOf(PAGES_8MB / PAGES_PER_BLOCK - 1, PAGES_8MB / PAGES_PER_BLOCK), 1, 1));
    EXPECT_TRUE(sameBytes(Bytes(CARD_BYTES, 0xFF), pageData(twk::cardBytes(0))));
    EXPECT_EQ(cardCalls(twk::CardCall::WritePage), 0u);
    EXPECT_EQ(occurrences(iopText(),
                          "IOP: readPS2image failed: no memory for the 1024-byte page buffer\n"),
              1u);
}

// An image that fails to read while it is restored: the restore stops at the
// page or frame it could not read, and says where and why.
TEST_F(Ps2ImageTest, RestoreWhoseImageFailsToReadStopsSayingWhere)
{
    const struct {
        const char *name;
        CardKind kind;
        int cardType;
        int function;
        std::uint64_t failingRead; // of the image, from 1
        std::uint32_t stopsAt;
        std::uint32_t count;
        const char *line;
    } cases[] = {
        {.name = "PS2", .kind = CardKind::PS2, .cardType = CARD_TYPE_PS2,
         .function = readPS2image_FN, .failingRead = 1001, .stopsAt = 1000, .count = PAGES_8MB,
         .line = "IOP: readPS2image failed: the image file could not be read after 1000 of its "
                 "16384 pages: the device failed (input/output error)\n"},
        // The first read tells the image's kind.
        {.name = "PSX", .kind = CardKind::PSX, .cardType = CARD_TYPE_PSX,
         .function = readPSXimage_FN, .failingRead = 502, .stopsAt = 500, .count = FRAME_COUNT,
         .line = "IOP: readPSXimage failed: the image file could not be read after 500 of its "
                 "1024 frames: the device failed (input/output error)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool ps2 = c.kind == CardKind::PS2;
        insertBlank(0, c.kind);
        writeFile(usb_ / "card.bin", patternBytes(ps2 ? CARD_BYTES : FRAME_COUNT * FRAME_SIZE, 2));
        twk::clearConsoleText();
        twk::injectFault(twk::FaultKind::FileRead, c.failingRead);
        EXPECT_EQ(run(c.function, request(0, c.cardType, "mass0:card.bin")),
                  status(progressOf(c.stopsAt, c.count), 1, 1));
        EXPECT_EQ(occurrences(iopText(), c.line), 1u) << iopText();
        twk::clearFaults();
        twk::pullCard(0);
    }
}

} // namespace
} // namespace images
