// The stand-in card driver: detection, type, geometry, transfers over card files, faults, tables.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "platform/console/faults.h"
#include "platform/iop/iop_kernel.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;
using twk::CardKind;

constexpr std::size_t PAGE = PS2_PAGE_SIZE;
constexpr std::size_t SPARE = twk::PS2_SPARE_SIZE;
// The bytes of one page in a PS2 card file, data then spare; a page starts at offset page *
// RAW_PAGE.
constexpr std::size_t RAW_PAGE = twk::PS2_RAW_PAGE_SIZE;
constexpr std::size_t FRAME = PSX_FRAME_SIZE;
constexpr std::uint32_t SMALL_CARD_PAGES = 64; // 4 blocks
// The plain failure answer, distinct from CARD_DRIVER_HOST_REFUSED and CARD_DRIVER_CARD_CHANGED.
constexpr s32 FAILED = -1;

// Each test gets a temporary folder, a Console and a driver loaded in SetUp. Members are destroyed
// in reverse order: driver, then console, then folder.
class CardDriverTest : public ::testing::Test {
protected:
    // The table tests below show that an entry of Driver is null when the driver's library table
    // is too short to hold it.
    void SetUp() override { driver = loadCardDriver(); }

    // Creates a blank card file in the temporary folder. A failure is recorded as a test failure,
    // but the path is still returned.
    std::string makeCard(const std::string &name, CardKind kind, std::uint32_t pages = SMALL_CARD_PAGES)
    {
        std::string error;
        std::string path = folder.file(name);
        EXPECT_TRUE(twk::createCardFile(path, kind, pages, &error)) << error;
        return path;
    }
    // ASSERT here returns only from this helper; the calling test goes on.
    void insert(int port, const std::string &path, const twk::CardInsertOptions &options = {})
    {
        std::string error;
        ASSERT_TRUE(twk::insertCard(port, path, &error, options)) << error;
    }
    // Inserts a card and answers its first detection, so transfers begin at once.
    void insertDetected(int port, const std::string &path, const twk::CardInsertOptions &options = {})
    {
        insert(port, path, options);
        // The first detection after an insertion answers -1 (see the first test); answering it
        // here lets the next detection and transfers succeed at once.
        onIop([&] { driver.detect(port, 0); });
    }

    TempFolder folder;
    Console console;
    Driver driver;
};

// Bytes seed + 7 * i modulo 256; seed 3, for example, gives 3, 10, 17, 24.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// An empty port answers -10. After an insertion the first detection answers -1 and later ones
// answer 0; slot 1 answers -10. Scripted answers come out once each in order, and then detection
// goes back to 0. A pull gives -10 again, and a new insertion again gives one -1.
TEST_F(CardDriverTest, DetectionAnswersAskAgainOnceAfterInsertion)
{
    std::string path = makeCard("card.ps2", CardKind::PS2);
    enum Action { Detect, DetectSlot1, Insert, Pull, Script };
    struct Step {
        Action action;
        s32 expected;
    };
    const Step steps[] = {
        {.action = Detect, .expected = -10},
        {.action = Insert, .expected = 0},
        {.action = Detect, .expected = -1},
        {.action = Detect, .expected = 0},
        {.action = Detect, .expected = 0},
        {.action = DetectSlot1, .expected = -10},
        {.action = Script, .expected = 0},
        {.action = Detect, .expected = 1},
        {.action = Detect, .expected = -2},
        {.action = Detect, .expected = -10},
        {.action = Detect, .expected = 0},
        {.action = Pull, .expected = 0},
        {.action = Detect, .expected = -10},
        {.action = Insert, .expected = 0},
        {.action = Detect, .expected = -1},
        {.action = Detect, .expected = 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step &step = steps[i];
        s32 result = 0;
        switch (step.action) {
        case Detect:
            onIop([&] { result = driver.detect(0, 0); });
            break;
        case DetectSlot1:
            onIop([&] { result = driver.detect(0, 1); });
            break;
        case Insert:
            insert(0, path);
            break;
        case Pull:
            twk::pullCard(0);
            break;
        case Script:
            // The next three detections of port 0 answer 1, -2 and -10 in that order, whatever the
            // card's state.
            twk::scriptDetection(0, {1, -2, -10});
            break;
        }
        EXPECT_EQ(result, step.expected);
    }
    // The other port was never touched.
    s32 other = 0;
    onIop([&] { other = driver.detect(1, 0); });
    EXPECT_EQ(other, -10);
}

// The type is 2 for PS2, 1 for PSX and 3 for PDA unless cardType overrides it. Only PS2 cards
// report a geometry, and geometryFails makes it fail; flags are 0x2B unless cardFlags sets others.
TEST_F(CardDriverTest, CardTypeAndGeometryByKind)
{
    struct Case {
        const char *name;
        CardKind kind;
        twk::CardInsertOptions options = {};
        s32 type;
        bool geometry;
        u8 flags;
    };
    twk::CardInsertOptions flags3b;
    flags3b.cardFlags = 0x3B;
    twk::CardInsertOptions odd;
    odd.cardType = 7;
    twk::CardInsertOptions noGeometry;
    noGeometry.geometryFails = true;
    const Case cases[] = {
        {.name = "a.ps2", .kind = CardKind::PS2, .type = 2, .geometry = true, .flags = 0x2B},
        {.name = "b.ps2", .kind = CardKind::PS2, .options = flags3b, .type = 2, .geometry = true,
         .flags = 0x3B},
        {.name = "c.ps2", .kind = CardKind::PS2, .options = odd, .type = 7, .geometry = true,
         .flags = 0x2B},
        {.name = "d.ps2", .kind = CardKind::PS2, .options = noGeometry, .type = 2,
         .geometry = false, .flags = 0},
        {.name = "e.mcr", .kind = CardKind::PSX, .type = 1, .geometry = false, .flags = 0},
        {.name = "f.pda", .kind = CardKind::PDA, .type = 3, .geometry = false, .flags = 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A 128-page card, so the expected page count differs from SMALL_CARD_PAGES.
        insertDetected(1, makeCard(c.name, c.kind, 128), c.options);
        s32 type = 0, geometry = 0;
        u16 pageSize = 0, pagesPerBlock = 0;
        u32 pageCount = 0;
        u8 flags = 0;
        onIop([&] {
            type = driver.type(1, 0);
            geometry = driver.geometry(1, 0, &pageSize, &pagesPerBlock, &pageCount, &flags);
        });
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(geometry == 0, c.geometry);
        if (c.geometry) {
            EXPECT_EQ(pageSize, PAGE);
            EXPECT_EQ(pagesPerBlock, 16);
            EXPECT_EQ(pageCount, 128u);
            EXPECT_EQ(flags, c.flags);
        }
        twk::pullCard(1);
    }
    s32 emptyType = 0, emptyGeometry = 0;
    u16 a = 0, b = 0;
    u32 c = 0;
    u8 d = 0;
    onIop([&] {
        emptyType = driver.type(1, 0);
        emptyGeometry = driver.geometry(1, 0, &a, &b, &c, &d);
    });
    // With no card, the type is none of the three card kinds, and geometry fails.
    EXPECT_TRUE(emptyType < 1 || emptyType > 3) << emptyType;
    EXPECT_NE(emptyGeometry, 0);
}

TEST_F(CardDriverTest, PagesAndBlocksLandInTheFileWithTheirSpareBytes)
{
    for (int flags : {0x2B, 0x3B}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        // 0x3B has bit 0x10 set, so erased bytes are 0x00; 0x2B lacks it, so they are 0xFF.
        const std::uint8_t erased = flags & 0x10 ? 0x00 : 0xFF;
        std::string path = makeCard(flags == 0x2B ? "plain.ps2" : "zero.ps2", CardKind::PS2);
        twk::CardInsertOptions options;
        options.cardFlags = flags;
        insertDetected(0, path, options);
        std::vector<std::uint8_t> expected = readFile(path);
        // 64 pages of RAW_PAGE bytes each: data and spare together.
        ASSERT_EQ(expected.size(), SMALL_CARD_PAGES * RAW_PAGE);

        const std::vector<std::uint8_t> data = pattern(PAGE, 3);
        // The driver takes CARD_DRIVER_SPARE_SIZE bytes of spare, but only the first SPARE of them
        // land in the file (see the copy below).
        const std::vector<std::uint8_t> spare = pattern(CARD_DRIVER_SPARE_SIZE, 200);
        // 64 guard bytes past the page, so any read that writes more than a page shows up.
        std::vector<std::uint8_t> readBack(PAGE + 64, 0xA5);
        s32 erase = 1, write = 1, read = 1, readErased = 1;
        std::vector<std::uint8_t> erasedRead(PAGE, 0x77);
        onIop([&] {
            // Block 1 is pages 16..31. Page 17 is written after the erase, and page 18 is left
            // erased.
            erase = driver.eraseBlock(0, 0, 1, nullptr);
            write = driver.writePage(0, 0, 17, data.data(), spare.data());
            read = driver.readPage(0, 0, 17, readBack.data());
            readErased = driver.readPage(0, 0, 18, erasedRead.data());
        });
        EXPECT_EQ(erase, 0);
        EXPECT_EQ(write, 0);
        EXPECT_EQ(read, 0);
        EXPECT_EQ(readErased, 0);

        // Block 1 (pages 16..31), spare included, is erased; page 17 holds the
        // data and the first 16 bytes of the spare area.
        std::fill(expected.begin() + 16 * RAW_PAGE, expected.begin() + 32 * RAW_PAGE, erased);
        std::copy(data.begin(), data.end(), expected.begin() + 17 * RAW_PAGE);
        // Only SPARE bytes of the larger spare buffer follow the page's data in the file.
        std::copy(spare.begin(), spare.begin() + SPARE, expected.begin() + 17 * RAW_PAGE + PAGE);
        // The changes are in the file once the IOP thread has ended, not only at pull.
        std::vector<std::uint8_t> onDisk = readFile(path);
        ASSERT_EQ(onDisk.size(), expected.size());
        EXPECT_EQ(describeDifference(expected.data(), onDisk.data(), expected.size()), "");
        // The console's in-memory copy of the card must match the file byte for byte.
        std::vector<std::uint8_t> held = twk::cardBytes(0);
        ASSERT_EQ(held.size(), expected.size());
        EXPECT_EQ(describeDifference(expected.data(), held.data(), expected.size()), "");

        // A read gives the page's data only: nothing past pageSize is touched.
        EXPECT_EQ(describeDifference(data.data(), readBack.data(), PAGE), "");
        std::vector<std::uint8_t> untouched(64, 0xA5);
        // The trailing argument makes the report count offsets from PAGE, where the guard bytes
        // start.
        EXPECT_EQ(describeDifference(untouched.data(), readBack.data() + PAGE, 64, PAGE), "");
        std::vector<std::uint8_t> erasedPage(PAGE, erased);
        EXPECT_EQ(describeDifference(erasedPage.data(), erasedRead.data(), PAGE), "");

        twk::pullCard(0);
        onDisk = readFile(path);
        // The pull leaves the file as it already was.
        EXPECT_EQ(describeDifference(expected.data(), onDisk.data(), expected.size()), "");
    }
}

// Runs body on this thread without the power to override file permissions
// that a test run as root has, so that a read-only file is read-only to it.
// Capabilities belong to the thread: other threads keep theirs.
void withoutPermissionOverride(const std::function<void()> &body)
{
    // Version 3 uses two 32-bit data words. pid 0 in the header means the calling thread, whose
    // capabilities capget fills in.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0);
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(caps), std::end(caps), std::begin(lowered));
    // Only the effective bit is cleared, and the permitted set keeps it, so the second capset can
    // restore it.
    lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    ASSERT_EQ(::syscall(SYS_capset, &header, lowered), 0);
    // An ASSERT inside body returns from body only, so the capset below still runs.
    body();
    ::syscall(SYS_capset, &header, caps);
}

// A card file without write bits goes in write-protected, whoever inserts it:
// root, who could write it, too. It reads, but the host refuses its first
// write, and from then on every transfer of the thread until it detects the
// card again; the file keeps its bytes and its mode.
TEST_F(CardDriverTest, ReadOnlyCardFileIsWriteProtected)
{
    const struct {
        const char *name;
        CardKind kind;
        bool mayOverride; // with the power to override file permissions a root run has
    } cases[] = {
        {.name = "ro.ps2", .kind = CardKind::PS2, .mayOverride = false},
        {.name = "ro.mcr", .kind = CardKind::PSX, .mayOverride = false},
        {.name = "root.ps2", .kind = CardKind::PS2, .mayOverride = true},
        {.name = "root.mcr", .kind = CardKind::PSX, .mayOverride = true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = makeCard(c.name, c.kind);
        // Fills the whole file with a pattern, so the read of page or frame 1 can be compared with
        // its own offset.
        std::vector<std::uint8_t> bytes = pattern(std::filesystem::file_size(path), 9);
        writeFile(path, bytes);
        // No write bits for anyone; whether root may still write the file depends on
        // CAP_DAC_OVERRIDE.
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        // Clears the console text so that the exact two lines checked below come from this case
        // only.
        twk::clearConsoleText();
        if (c.mayOverride)
            insertDetected(0, path);
        else
            withoutPermissionOverride([&] { insertDetected(0, path); });

        const bool ps2 = c.kind == CardKind::PS2;
        std::vector<std::uint8_t> page(PAGE), data = pattern(PAGE, 1);
        s32 read = 1, write = 0, erase = 0, readAfter = 0, readDetected = 1;
        auto readOne = [&] {
            return ps2 ? driver.readPage(0, 0, 1, page.data()) : driver.readFrame(0, 0, 1, page.data());
        };
        onIop([&] {
            read = readOne();
            write = ps2 ? driver.writePage(0, 0, 1, data.data(), nullptr)
                        : driver.writeFrame(0, 0, 1, data.data(), 0);
            // A PSX card has no erase, so a second frame write takes its place.
            erase = ps2 ? driver.eraseBlock(0, 0, 0, nullptr) : driver.writeFrame(0, 0, 2, data.data(), 0);
            readAfter = readOne();
            // Detecting again clears the refusal, so the read after it succeeds.
            driver.detect(0, 0);
            readDetected = readOne();
        });
        const std::size_t unit = ps2 ? RAW_PAGE : FRAME;
        EXPECT_EQ(read, 0);
        // Page 1 sits at offset RAW_PAGE in a PS2 file and frame 1 at offset FRAME in a PSX file.
        EXPECT_EQ(describeDifference(bytes.data() + unit, page.data(), ps2 ? PAGE : FRAME), "");
        EXPECT_EQ(write, CARD_DRIVER_HOST_REFUSED);
        EXPECT_EQ(erase, CARD_DRIVER_HOST_REFUSED);
        // Once the write has been refused, even a read on this thread answers
        // CARD_DRIVER_HOST_REFUSED.
        EXPECT_EQ(readAfter, CARD_DRIVER_HOST_REFUSED);
        EXPECT_EQ(readDetected, 0);
        EXPECT_EQ(twk::iopConsoleText(),
                  "console: mcman: port 0: " + path + ": a read-only file, inserted write-protected\n"
                  "console: mcman: port 0: " + path +
                      ": not written: the card is write-protected (a read-only file)\n");
        twk::pullCard(0);
        std::vector<std::uint8_t> after = readFile(path);
        ASSERT_EQ(after.size(), bytes.size());
        EXPECT_EQ(describeDifference(bytes.data(), after.data(), bytes.size()), "");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The driver changes neither the file's bytes nor its mode.
        EXPECT_EQ(info.st_mode & 07777, 0444u);
    }
}

// A card file cut short by another program while it is in a port: the pages
// it no longer holds fail to read, and the host refuses a write or erase of
// them (no fault, no file grown back); detected again, the pages it still
// holds go on working.
TEST_F(CardDriverTest, CardFileCutShortRefusesItsMissingPages)
{
    std::string path = makeCard("cut.ps2", CardKind::PS2);
    insertDetected(0, path);
    const std::size_t kept = 32 * RAW_PAGE; // blocks 0 and 1
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kept)), 0);
    twk::clearConsoleText();

    std::vector<std::uint8_t> page(PAGE), data = pattern(PAGE, 5);
    s32 readKept = 1, readLost = 0, writeKept = 1, writeLost = 0, eraseLost = 0, eraseAgain = 0,
        writeDetected = 1;
    onIop([&] {
        // Page 31 is the last page still in the file, and page 40 lies in the cut-off block 2.
        readKept = driver.readPage(0, 0, 31, page.data());
        // A read of a missing page answers the plain failure, not the refusal code.
        readLost = driver.readPage(0, 0, 40, page.data());
        // A write to a page that is still present succeeds.
        writeKept = driver.writePage(0, 0, 2, data.data(), nullptr);
        writeLost = driver.writePage(0, 0, 40, data.data(), nullptr);
        // Block 3 is cut off too, but this erase is refused because the thread is still in the
        // refused state left by the write before it.
        eraseLost = driver.eraseBlock(0, 0, 3, nullptr);
        driver.detect(0, 0);
        // After the detection, the erase of the missing block 3 meets a refusal of its own, the
        // second logged line.
        eraseAgain = driver.eraseBlock(0, 0, 3, nullptr);
        driver.detect(0, 0);
        // Page 3 is still in the file, so after another detection the write succeeds.
        writeDetected = driver.writePage(0, 0, 3, data.data(), nullptr);
    });
    EXPECT_EQ(readKept, 0);
    EXPECT_EQ(readLost, FAILED);
    EXPECT_EQ(writeKept, 0);
    EXPECT_EQ(writeLost, CARD_DRIVER_HOST_REFUSED);
    EXPECT_EQ(eraseLost, CARD_DRIVER_HOST_REFUSED);
    EXPECT_EQ(eraseAgain, CARD_DRIVER_HOST_REFUSED);
    EXPECT_EQ(writeDetected, 0);
    // No refused write grew the file back.
    EXPECT_EQ(std::filesystem::file_size(path), kept);
    // cardBytes(0) answers empty for this cut card.
    EXPECT_TRUE(twk::cardBytes(0).empty());
    const std::string text = twk::iopConsoleText();
    EXPECT_NE(text.find("console: mcman: port 0: " + path +
                        ": not read: the file is shorter than the card"),
              std::string::npos)
        << text;
    // One line for each refusal: the write, and the erase after the detection.
    const std::string refusal = "console: mcman: port 0: " + path +
                                ": not written: the file is shorter than the card (cut by another "
                                "program?)\n";
    std::size_t refusals = 0;
    // Searches again from one past each match, counting every occurrence of the refusal line.
    for (std::size_t at = text.find(refusal); at != std::string::npos; at = text.find(refusal, at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 2u) << text;
}

// A write the host refuses - no space for a sparse card's blocks, an I/O
// error, the file cut short - after it was gathered with others: the
// transfer or flush that meets the refusal, wherever that is, answers
// CARD_DRIVER_HOST_REFUSED, and so does every later transfer and flush of the
// thread until it detects the card again. One line names the card file and
// the host's reason.
TEST_F(CardDriverTest, RefusedWritesAnswerTheThreadUntilItDetectsAgain)
{
    // Where the gathered write meets the host's refusal: at the next transfer, at a flush, or at a
    // wait that hands the core on.
    enum class MetAt { NextRun, Flush, CoreHandedOn };
    const struct {
        const char *name;
        int error; // the host's errno; 0: the file is cut short instead
        MetAt metAt;
        const char *reason;
    } cases[] = {
        {.name = "no space, at the next run", .error = ENOSPC, .metAt = MetAt::NextRun,
         .reason = "No space left on device"},
        {.name = "no space, at the flush", .error = ENOSPC, .metAt = MetAt::Flush,
         .reason = "No space left on device"},
        {.name = "no space, at a wait", .error = ENOSPC, .metAt = MetAt::CoreHandedOn,
         .reason = "No space left on device"},
        {.name = "I/O error, at the flush", .error = EIO, .metAt = MetAt::Flush,
         .reason = "Input/output error"},
        {.name = "cut short, at the next run", .error = 0, .metAt = MetAt::NextRun,
         .reason = "the file is shorter than the card (cut by another program?)"},
        {.name = "cut short, at a wait", .error = 0, .metAt = MetAt::CoreHandedOn,
         .reason = "the file is shorter than the card (cut by another program?)"},
    };
    const std::size_t kept = 16 * RAW_PAGE; // block 0: the pages the host still takes
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = makeCard("card" + std::to_string(n++) + ".ps2", CardKind::PS2);
        insertDetected(0, path);
        twk::clearConsoleText();
        std::vector<std::uint8_t> page(PAGE), data = pattern(PAGE, 3);
        s32 met = 0, read = 0, erase = 0, flushed = 0, readDetected = 1, flushDetected = 1;
        onIop([&] {
            // Gathered, not yet in the file: the host is asked only later.
            ASSERT_EQ(driver.writePage(0, 0, 20, data.data(), nullptr), 0);
            if (c.error) {
                twk::CardFaults faults;
                // Host writes at byte offsets from kept onward fail with c.error; page 20, in
                // block 1, lies past kept.
                faults.hostWritesFailFrom = kept;
                faults.hostWriteError = c.error;
                twk::setCardFaults(0, faults);
            } else {
                // The file is cut to block 0 after the write was gathered, so that only the later
                // write to the host finds it short.
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kept)), 0);
            }
            switch (c.metAt) {
            case MetAt::NextRun:
                met = driver.writePage(0, 0, 40, data.data(), nullptr);
                break;
            case MetAt::Flush:
                met = driver.flush(0, 0);
                break;
            case MetAt::CoreHandedOn:
                // The wait hands the core on; the read after it is the transfer that reports the
                // refusal met there.
                iopDelayThread(1);
                met = driver.readPage(0, 0, 1, page.data());
                break;
            }
            // Every later transfer and flush of the thread answers the refusal too.
            read = driver.readPage(0, 0, 1, page.data());
            erase = driver.eraseBlock(0, 0, 0, nullptr);
            flushed = driver.flush(0, 0);
            // Detecting the card again clears the refused state, so the read and flush after it
            // answer 0.
            driver.detect(0, 0);
            readDetected = driver.readPage(0, 0, 1, page.data());
            flushDetected = driver.flush(0, 0);
        });
        EXPECT_EQ(met, CARD_DRIVER_HOST_REFUSED);
        EXPECT_EQ(read, CARD_DRIVER_HOST_REFUSED);
        EXPECT_EQ(erase, CARD_DRIVER_HOST_REFUSED);
        EXPECT_EQ(flushed, CARD_DRIVER_HOST_REFUSED);
        EXPECT_EQ(readDetected, 0);
        EXPECT_EQ(flushDetected, 0);
        // Exactly one line, whichever call met the refusal and however many calls answered it.
        EXPECT_EQ(twk::iopConsoleText(),
                  "console: mcman: port 0: " + path + ": not written: " + c.reason + "\n");
        // Clears the faults, so that the next case's card starts with none.
        twk::setCardFaults(0, {});
        twk::pullCard(0);
    }
}

// The card file reaches the disk (fdatasync) at the flush, once for every
// write before it and not again while nothing new is written, and as the card
// leaves its port, pulled or at power-off. The disk refusing the writes at
// that sync is a refused write: the flush answers it, and one line names the
// card file and the failed sync wherever it comes.
TEST_F(CardDriverTest, SyncsTheCardFileAtTheFlushAndAsItLeavesItsPort)
{
    enum class End { Flush, Pull, PowerOff };
    const struct {
        const char *name;
        End end; // what makes the second sync
    } cases[] = {
        {.name = "the flush", .end = End::Flush},
        {.name = "the card pulled", .end = End::Pull},
        {.name = "power-off", .end = End::PowerOff}, // last: the console stays off
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = makeCard("sync" + std::to_string(n++) + ".ps2", CardKind::PS2);
        insertDetected(0, path);
        twk::clearConsoleText();
        // The second sync to the disk fails. The first flush makes sync 1; the second flush makes
        // none, as nothing new was written; the write to page 41 is then synced by the flush, the
        // pull or the power-off, which is sync 2.
        twk::injectFault(twk::FaultKind::CardSync, 2);
        std::vector<std::uint8_t> data = pattern(PAGE, 9);
        s32 first = 1, again = 1, written = 1, last = 0;
        onIop([&] {
            driver.writePage(0, 0, 1, data.data(), nullptr);
            driver.eraseBlock(0, 0, 2, nullptr);
            driver.writePage(0, 0, 40, data.data(), nullptr);
            first = driver.flush(0, 0);
            again = driver.flush(0, 0);
            written = driver.writePage(0, 0, 41, data.data(), nullptr);
            if (c.end == End::Flush)
                last = driver.flush(0, 0);
        });
        if (c.end == End::PowerOff)
            twk::powerOffConsole();
        else
            twk::pullCard(0);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(again, 0);
        EXPECT_EQ(written, 0);
        if (c.end == End::Flush) {
            // Only the flush case has a call that can answer the failed sync; the pull and the
            // power-off report it on the console alone.
            EXPECT_EQ(last, CARD_DRIVER_HOST_REFUSED);
        }
        // The same single line whether sync 2 came from the flush, the pull or the power-off.
        EXPECT_EQ(twk::iopConsoleText(), "console: mcman: port 0: " + path +
                                             ": not written: the sync to the disk failed: "
                                             "Input/output error\n");
        // Clears the injected fault, so that the next case's sync count starts fresh.
        twk::clearFaults();
    }
}

// A transfer that finds no card says why on the IOP console, once per card
// (or empty port), not once per page.
TEST_F(CardDriverTest, FailedTransfersSayWhyOnce)
{
    // Port 1 is empty, and port 0's card sits in slot 0. Three failed reads at each place give one
    // line each.
    insertDetected(0, makeCard("card.mcr", CardKind::PSX));
    twk::clearConsoleText();
    std::vector<std::uint8_t> page(PAGE);
    onIop([&] {
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(driver.readPage(1, 0, i, page.data()), FAILED);
            EXPECT_EQ(driver.readPage(0, 1, i, page.data()), FAILED);
        }
    });
    EXPECT_EQ(twk::iopConsoleText(),
              "console: mcman: port 1: no card (further failures at this port are not logged)\n"
              "console: mcman: port 0: " + folder.file("card.mcr") +
                  ": slot 1: no card (no multitap: only slot 0 holds one) (further failures of "
                  "this card are not logged)\n");
    twk::clearConsoleText();
    twk::pullCard(0);
    // A frame read on a PS2 card fails with its own line naming the card.
    insertDetected(0, makeCard("card.ps2", CardKind::PS2));
    onIop([&] { EXPECT_EQ(driver.readFrame(0, 0, 0, page.data()), FAILED); });
    EXPECT_EQ(twk::iopConsoleText(), "console: mcman: port 0: " + folder.file("card.ps2") +
                                         ": a PS2 card, not a PSX card (further failures of this "
                                         "card are not logged)\n");
}

TEST_F(CardDriverTest, FramesOfPsxCardsAndPocketStations)
{
    for (const char *name : {"card.mcr", "card.pda"}) {
        SCOPED_TRACE(name);
        CardKind kind = std::string(name).ends_with(".mcr") ? CardKind::PSX : CardKind::PDA;
        std::string path = makeCard(name, kind);
        insertDetected(1, path);
        // The frame is 0xEE-filled before the reads, so a read that leaves any byte unwritten
        // shows up.
        const std::vector<std::uint8_t> frame = pattern(FRAME, 9);
        std::vector<std::uint8_t> first(FRAME, 0xEE), last(FRAME, 0xEE);
        s32 write = 1, writeLast = 1, read = 1, readLast = 1;
        onIop([&] {
            write = driver.writeFrame(1, 0, 5, frame.data(), 0);
            // Frame 1023 is the last frame; 1024 is refused in a later test.
            writeLast = driver.writeFrame(1, 0, 1023, frame.data(), 0);
            read = driver.readFrame(1, 0, 5, first.data());
            readLast = driver.readFrame(1, 0, 1023, last.data());
        });
        EXPECT_EQ(write, 0);
        EXPECT_EQ(writeLast, 0);
        EXPECT_EQ(read, 0);
        EXPECT_EQ(readLast, 0);
        EXPECT_EQ(describeDifference(frame.data(), first.data(), FRAME), "");
        EXPECT_EQ(describeDifference(frame.data(), last.data(), FRAME), "");

        // A blank PSX or PDA card file is 131072 zero bytes, 1024 frames, holding only the two
        // written frames afterwards.
        std::vector<std::uint8_t> expected(131072, 0);
        std::copy(frame.begin(), frame.end(), expected.begin() + 5 * FRAME);
        std::copy(frame.begin(), frame.end(), expected.begin() + 1023 * FRAME);
        twk::pullCard(1);
        std::vector<std::uint8_t> onDisk = readFile(path);
        ASSERT_EQ(onDisk.size(), expected.size());
        EXPECT_EQ(describeDifference(expected.data(), onDisk.data(), expected.size()), "");
    }
}

TEST_F(CardDriverTest, TransfersOutsideTheCardOrOfTheWrongKindFail)
{
    std::string ps2 = makeCard("card.ps2", CardKind::PS2);
    std::string psx = makeCard("card.mcr", CardKind::PSX);
    insertDetected(0, ps2);
    insertDetected(1, psx);
    // Snapshots of both cards, so that the check after the refusals shows that no refused call
    // changed a byte.
    const std::vector<std::uint8_t> ps2Before = twk::cardBytes(0);
    const std::vector<std::uint8_t> psxBefore = twk::cardBytes(1);
    std::vector<std::uint8_t> buffer(PAGE, 0x11), spare(CARD_DRIVER_SPARE_SIZE, 0x22);

    struct Refusal {
        const char *what;
        std::function<s32()> call;
    };
    const Refusal refusals[] = {
        {.what = "read past the end",
         .call = [&] { return driver.readPage(0, 0, SMALL_CARD_PAGES, buffer.data()); }},
        {.what = "write past the end",
         .call = [&] {
             return driver.writePage(0, 0, SMALL_CARD_PAGES, buffer.data(), spare.data());
         }},
        {.what = "erase past the end",
         .call = [&] { return driver.eraseBlock(0, 0, SMALL_CARD_PAGES / 16, nullptr); }},
        {.what = "read slot 1", .call = [&] { return driver.readPage(0, 1, 0, buffer.data()); }},
        {.what = "write slot 1",
         .call = [&] { return driver.writePage(0, 1, 0, buffer.data(), spare.data()); }},
        {.what = "erase slot 1", .call = [&] { return driver.eraseBlock(0, 1, 0, nullptr); }},
        {.what = "read port 2", .call = [&] { return driver.readPage(2, 0, 0, buffer.data()); }},
        {.what = "frame read on a PS2 card",
         .call = [&] { return driver.readFrame(0, 0, 0, buffer.data()); }},
        {.what = "frame write on a PS2 card",
         .call = [&] { return driver.writeFrame(0, 0, 0, buffer.data(), 0); }},
        {.what = "page read on a PSX card",
         .call = [&] { return driver.readPage(1, 0, 0, buffer.data()); }},
        {.what = "page write on a PSX card",
         .call = [&] { return driver.writePage(1, 0, 0, buffer.data(), spare.data()); }},
        {.what = "erase on a PSX card",
         .call = [&] { return driver.eraseBlock(1, 0, 0, nullptr); }},
        {.what = "frame read past the end",
         .call = [&] { return driver.readFrame(1, 0, 1024, buffer.data()); }},
        {.what = "frame write past the end",
         .call = [&] { return driver.writeFrame(1, 0, 1024, buffer.data(), 0); }},
        {.what = "frame write slot 1",
         .call = [&] { return driver.writeFrame(1, 1, 0, buffer.data(), 0); }},
    };
    for (const Refusal &refusal : refusals) {
        s32 result = 0;
        onIop([&] { result = refusal.call(); });
        // Any nonzero answer counts as a refusal here.
        EXPECT_NE(result, 0) << refusal.what;
    }
    std::vector<std::uint8_t> ps2After = twk::cardBytes(0), psxAfter = twk::cardBytes(1);
    EXPECT_EQ(describeDifference(ps2Before.data(), ps2After.data(), ps2Before.size()), "");
    EXPECT_EQ(describeDifference(psxBefore.data(), psxAfter.data(), psxBefore.size()), "");

    twk::pullCard(0);
    s32 emptyRead = 0;
    // A read from the port after the pull fails too.
    onIop([&] { emptyRead = driver.readPage(0, 0, 0, buffer.data()); });
    EXPECT_NE(emptyRead, 0);
}

TEST_F(CardDriverTest, InjectedFaults)
{
    std::vector<std::uint8_t> buffer(PAGE), spare(CARD_DRIVER_SPARE_SIZE);
    enum Op { Read, Write, Erase, ReadFrame, WriteFrame };
    struct Call {
        Op op;
        u32 index;
        s32 expected;
    };
    struct Case {
        const char *name;
        CardKind kind;
        twk::CardFaults faults;
        std::vector<Call> calls;
    };
    // Builds a default CardFaults and applies one setting to it, so that each case names only the
    // fault it uses.
    auto faults = [](auto set) {
        twk::CardFaults f;
        set(f);
        return f;
    };
    // Pages in unreadablePages fail on every read. failingReadPage fails its first
    // failingReadCount reads and then works. A page whose writes fail still reads. pullAtTransfer
    // counts from 0, so 2 pulls the card at the third transfer, which fails along with every later
    // one.
    const Case cases[] = {
        {.name = "unreadable pages", .kind = CardKind::PS2,
         .faults = faults([](twk::CardFaults &f) { f.unreadablePages = {9, 3}; }),
         .calls = {{Read, 3, FAILED}, {Read, 3, FAILED}, {Read, 9, FAILED}, {Read, 4, 0},
                   {Read, 3, FAILED}}},
        {.name = "a page failing two reads", .kind = CardKind::PS2,
         .faults = faults([](twk::CardFaults &f) {
             f.failingReadPage = 5;
             f.failingReadCount = 2;
         }),
         .calls = {{Read, 5, FAILED}, {Read, 6, 0}, {Read, 5, FAILED}, {Read, 5, 0}, {Read, 5, 0}}},
        {.name = "failing writes", .kind = CardKind::PS2,
         .faults = faults([](twk::CardFaults &f) { f.failingWritePages = {7}; }),
         .calls = {{Write, 7, FAILED}, {Write, 8, 0}, {Write, 7, FAILED}, {Read, 7, 0}}},
        {.name = "failing erases", .kind = CardKind::PS2,
         .faults = faults([](twk::CardFaults &f) { f.failingEraseBlocks = {1}; }),
         .calls = {{Erase, 1, FAILED}, {Erase, 2, 0}, {Erase, 0, 0}}},
        {.name = "failing frame reads", .kind = CardKind::PSX,
         .faults = faults([](twk::CardFaults &f) { f.failingFrameReads = {4}; }),
         .calls = {{ReadFrame, 4, FAILED}, {ReadFrame, 4, FAILED}, {ReadFrame, 5, 0}}},
        {.name = "failing frame writes", .kind = CardKind::PSX,
         .faults = faults([](twk::CardFaults &f) { f.failingFrameWrites = {0}; }),
         .calls = {{WriteFrame, 0, FAILED}, {WriteFrame, 1, 0}, {ReadFrame, 0, 0}}},
        {.name = "pulled at the third transfer", .kind = CardKind::PS2,
         .faults = faults([](twk::CardFaults &f) { f.pullAtTransfer = 2; }),
         .calls = {{Read, 0, 0}, {Write, 1, 0}, {Read, 2, FAILED}, {Read, 0, FAILED}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "card" + std::to_string(n++) + (c.kind == CardKind::PS2 ? ".ps2" : ".mcr");
        std::string path = makeCard(name, c.kind);
        insertDetected(0, path);
        // Set after insertDetected, so the detection itself is not subject to the faults.
        twk::setCardFaults(0, c.faults);
        const std::vector<std::uint8_t> before = twk::cardBytes(0);
        std::vector<s32> results;
        onIop([&] {
            for (const Call &call : c.calls) {
                switch (call.op) {
                case Read:
                    results.push_back(driver.readPage(0, 0, call.index, buffer.data()));
                    break;
                case Write:
                    results.push_back(driver.writePage(0, 0, call.index, buffer.data(), spare.data()));
                    break;
                case Erase:
                    results.push_back(driver.eraseBlock(0, 0, call.index, nullptr));
                    break;
                case ReadFrame:
                    results.push_back(driver.readFrame(0, 0, call.index, buffer.data()));
                    break;
                case WriteFrame:
                    results.push_back(driver.writeFrame(0, 0, call.index, buffer.data(), 0));
                    break;
                }
            }
        });
        ASSERT_EQ(results.size(), c.calls.size());
        for (std::size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i] == 0, c.calls[i].expected == 0) << "call " << i << " answered " << results[i];
        // Cases that do not set pullAtTransfer leave it at UINT64_MAX.
        if (c.faults.pullAtTransfer != UINT64_MAX) {
            EXPECT_FALSE(twk::cardInserted(0));
            s32 detect = 0;
            onIop([&] { detect = driver.detect(0, 0); });
            // The injected pull left the port empty, which detection reports as -10.
            EXPECT_EQ(detect, -10);
        } else if (c.faults.failingWritePages.size()) {
            // The refused write left its page as it was.
            std::vector<std::uint8_t> after = twk::cardBytes(0);
            // The refused write of page 7 left its RAW_PAGE bytes, spare included, as they were.
            EXPECT_EQ(describeDifference(before.data() + 7 * RAW_PAGE, after.data() + 7 * RAW_PAGE, RAW_PAGE,
                                         7 * RAW_PAGE),
                      "");
        }
        twk::setCardFaults(0, {});
        twk::pullCard(0);
    }
}

// The writes of one transfer sequence: page 2, then block 1 erased and pages
// 16..21 written (page 21 without spare data), and the card file they leave.
// Card flags 0x3B, so that the erase (to 0x00) shows on a blank file.
struct WriteSequence {
    // Data and spare that run() writes to every page of the sequence.
    std::vector<std::uint8_t> data = pattern(PAGE, 11);
    std::vector<std::uint8_t> spare = pattern(CARD_DRIVER_SPARE_SIZE, 90);

    // ASSERT here returns only from run(); the caller's file checks still follow.
    void run(const Driver &driver) const
    {
        ASSERT_EQ(driver.writePage(0, 0, 2, data.data(), spare.data()), 0);
        ASSERT_EQ(driver.eraseBlock(0, 0, 1, nullptr), 0);
        for (u32 page = 16; page <= 20; ++page)
            ASSERT_EQ(driver.writePage(0, 0, page, data.data(), spare.data()), 0);
        ASSERT_EQ(driver.writePage(0, 0, 21, data.data(), nullptr), 0);
    }
    // Takes the blank file by value and turns it into the image the sequence leaves. Block 1
    // becomes 0x00 under flags 0x3B; page 2, outside block 1, keeps its other bytes; page 21's
    // spare stays erased because it was written without spare data.
    std::vector<std::uint8_t> expected(std::vector<std::uint8_t> card) const
    {
        std::fill(card.begin() + 16 * RAW_PAGE, card.begin() + 32 * RAW_PAGE, 0x00);
        for (u32 page : {2u, 16u, 17u, 18u, 19u, 20u, 21u}) {
            std::copy(data.begin(), data.end(), card.begin() + page * RAW_PAGE);
            if (page != 21)
                std::copy(spare.begin(), spare.begin() + SPARE, card.begin() + page * RAW_PAGE + PAGE);
        }
        return card;
    }
};

// Whatever can observe a card after a transfer sees every write made before
// it, in the card file itself: a read of the written bytes, the card pulled,
// another IOP thread getting the core, the console switched off.
TEST_F(CardDriverTest, EveryObserverFindsEveryWriteInTheFile)
{
    twk::CardInsertOptions zeroErase;
    zeroErase.cardFlags = 0x3B;
    const WriteSequence writes;
    std::vector<std::uint8_t> page(PAGE);
    struct Case {
        const char *name;
        // Runs on the writing IOP thread, right after the writes; the file is read straight after
        // it on that thread.
        std::function<void()> observe; // on the IOP thread that wrote
    };
    const Case cases[] = {
        {.name = "a read of a written page",
         .observe = [&] {
             ASSERT_EQ(driver.readPage(0, 0, 18, page.data()), 0);
             EXPECT_EQ(describeDifference(writes.data.data(), page.data(), PAGE), "");
         }},
        {.name = "the card pulled", .observe = [] { twk::pullCard(0); }},
        {.name = "another IOP thread runs", .observe = [] { iopDelayThread(1); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = makeCard("seen" + std::to_string(n++) + ".ps2", CardKind::PS2);
        // Computed from the blank file before insertion, so it depends on nothing the driver does.
        const std::vector<std::uint8_t> expected = writes.expected(readFile(path));
        insertDetected(0, path, zeroErase);
        onIop([&] {
            writes.run(driver);
            c.observe();
            std::vector<std::uint8_t> onDisk = readFile(path);
            ASSERT_EQ(onDisk.size(), expected.size());
            EXPECT_EQ(describeDifference(expected.data(), onDisk.data(), expected.size()), "");
        });
        twk::pullCard(0);
    }

    // The console switched off right after the writes (made here from the
    // test's own thread, which gives no core up).
    std::string path = makeCard("off.ps2", CardKind::PS2);
    const std::vector<std::uint8_t> expected = writes.expected(readFile(path));
    insertDetected(0, path, zeroErase);
    // Run from the test's own thread, which gives up no core, so power-off is the only thing left
    // to push the writes to the file.
    writes.run(driver);
    twk::powerOffConsole();
    std::vector<std::uint8_t> onDisk = readFile(path);
    ASSERT_EQ(onDisk.size(), expected.size());
    EXPECT_EQ(describeDifference(expected.data(), onDisk.data(), expected.size()), "");
}

// A sequence that erases the whole card and then erases and rewrites each
// block (as a restore does), preempted twice by a higher-priority IOP thread
// that reads the file at once, as a process that died there would leave it:
// every page written before the preemption is in it, every other byte is as
// before or erased (never a byte no transfer wrote), and once the sequence
// has ended the file holds every write.
TEST_F(CardDriverTest, PreemptedEraseAndRewriteLeavesOnlyFinishedWritesOrOldBytes)
{
    // 64 pages / 16 pages per block = 4 blocks.
    constexpr u32 BLOCKS = SMALL_CARD_PAGES / PS2_PAGES_PER_BLOCK;
    constexpr s32 READER_PRIORITY = 20; // above the test's IOP thread
    twk::CardInsertOptions zeroErase;
    zeroErase.cardFlags = 0x3B; // erased bytes 0x00 on a blank (0xFF) file
    std::string path = makeCard("restored.ps2", CardKind::PS2);
    const std::vector<std::uint8_t> before = readFile(path);
    insertDetected(0, path, zeroErase);
    const std::vector<std::uint8_t> spare = pattern(CARD_DRIVER_SPARE_SIZE, 3);
    // Seed page + 1, so each page's bytes differ from its neighbours'.
    auto pageData = [](u32 page) { return pattern(PAGE, static_cast<std::uint8_t>(page + 1)); };
    // The full final image: every page holding its data and the first SPARE spare bytes.
    std::vector<std::uint8_t> written = before;
    for (u32 page = 0; page < SMALL_CARD_PAGES; ++page) {
        const std::vector<std::uint8_t> data = pageData(page);
        std::copy(data.begin(), data.end(), written.begin() + page * RAW_PAGE);
        std::copy(spare.begin(), spare.begin() + SPARE, written.begin() + page * RAW_PAGE + PAGE);
    }

    struct Reader {
        std::string path;
        s32 gate = 0;
        std::vector<std::vector<std::uint8_t>> seen;
    } reader{path, 0, {}};
    // No captures, so the lambda converts to the plain thread entry that IopThreadParams takes.
    auto readEachTimeLetIn = [](void *arg) {
        auto *r = static_cast<Reader *>(arg);
        for (;;) {
            iopWaitSema(r->gate);
            // Each signal of the gate lets the reader read the file once; after the second read it
            // waits at the gate for good.
            r->seen.push_back(readFile(r->path));
        }
    };
    const std::size_t blockBytes = PS2_PAGES_PER_BLOCK * RAW_PAGE;
    onIop([&] {
        reader.gate = iopCreateSema(0, 1);
        IopThreadParams params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, readEachTimeLetIn,
                                  0x1000, READER_PRIORITY};
        s32 thread = iopCreateThread(&params);
        ASSERT_GT(thread, 0);
        // The reader has the higher priority but blocks at once on the gate, which starts at zero.
        ASSERT_EQ(iopStartThread(thread, &reader), 0);
        // The first pass erases all four blocks before any rewrite.
        for (u32 block = 0; block < BLOCKS; ++block)
            ASSERT_EQ(driver.eraseBlock(0, 0, block, nullptr), 0);
        for (u32 block = 0; block < BLOCKS; ++block) {
            // The reader is let in after the erase pass and after block 1:
            // it takes the core at the next transfer.
            if (block == 0 || block == 2)
                iopSignalSema(reader.gate);
            // The reader is let in at block 0, after the erase pass, when nothing has been
            // rewritten, and at block 2, after blocks 0 and 1 have been rewritten; hence offsets 0
            // and 2 * blockBytes below.
            ASSERT_EQ(driver.eraseBlock(0, 0, block, nullptr), 0);
            for (u32 page = block * PS2_PAGES_PER_BLOCK; page < (block + 1) * PS2_PAGES_PER_BLOCK; ++page)
                ASSERT_EQ(driver.writePage(0, 0, page, pageData(page).data(), spare.data()), 0);
        }
    });
    ASSERT_EQ(reader.seen.size(), 2u);
    const std::size_t rewritten[] = {0, 2 * blockBytes}; // bytes finished at each preemption
    for (std::size_t i = 0; i < reader.seen.size(); ++i) {
        SCOPED_TRACE("preemption " + std::to_string(i));
        const std::vector<std::uint8_t> &seen = reader.seen[i];
        ASSERT_EQ(seen.size(), before.size());
        // Everything before the finished offset must already hold its final bytes.
        EXPECT_EQ(describeDifference(written.data(), seen.data(), rewritten[i]), "");
        std::size_t strange = 0;
        // Every byte past the finished offset must be either as before or erased to 0x00.
        for (std::size_t at = rewritten[i]; at < seen.size(); ++at)
            if (seen[at] != before[at] && seen[at] != 0x00)
                ++strange;
        EXPECT_EQ(strange, 0u) << "bytes neither as before nor erased";
    }
    const std::vector<std::uint8_t> onDisk = readFile(path);
    ASSERT_EQ(onDisk.size(), written.size());
    EXPECT_EQ(describeDifference(written.data(), onDisk.data(), written.size()), "");
}

// Injected faults strike the N-th write and erase amid writes that merge: the
// failed erase and the failed page leave their bytes as they were, every
// other write is in the file.
TEST_F(CardDriverTest, InjectedFaultsAmidMergedWritesFailTheirCallOnly)
{
    twk::CardInsertOptions zeroErase;
    zeroErase.cardFlags = 0x3B;
    std::string path = makeCard("faults.ps2", CardKind::PS2);
    std::vector<std::uint8_t> expected = readFile(path);
    insertDetected(0, path, zeroErase);
    const std::vector<std::uint8_t> data = pattern(PAGE, 21);
    const std::vector<std::uint8_t> spare = pattern(CARD_DRIVER_SPARE_SIZE, 60);
    // The second erase (block 2) and the fifth page write (page 20) fail; the counts cover only
    // the calls made after the injection.
    twk::injectFault(twk::FaultKind::CardErase, 2);
    twk::injectFault(twk::FaultKind::CardWrite, 5);
    std::string erases, writes;
    onIop([&] {
        for (u32 block : {1u, 2u, 3u})
            erases += driver.eraseBlock(0, 0, block, nullptr) == 0 ? 'o' : 'x';
        for (u32 page = 16; page < 24; ++page)
            writes += driver.writePage(0, 0, page, data.data(), spare.data()) == 0 ? 'o' : 'x';
    });
    EXPECT_EQ(erases, "oxo");
    EXPECT_EQ(writes, "ooooxooo");

    // Blocks 1 (pages 16..31) and 3 (pages 48..63) are erased; block 2 keeps its bytes because its
    // erase failed.
    std::fill(expected.begin() + 16 * RAW_PAGE, expected.begin() + 32 * RAW_PAGE, 0x00);
    std::fill(expected.begin() + 48 * RAW_PAGE, expected.begin() + 64 * RAW_PAGE, 0x00);
    for (u32 page = 16; page < 24; ++page) {
        // Page 20's write failed, so it keeps the erased bytes left by block 1's erase.
        if (page == 20)
            continue;
        std::copy(data.begin(), data.end(), expected.begin() + page * RAW_PAGE);
        std::copy(spare.begin(), spare.begin() + SPARE, expected.begin() + page * RAW_PAGE + PAGE);
    }
    std::vector<std::uint8_t> onDisk = readFile(path);
    ASSERT_EQ(onDisk.size(), expected.size());
    EXPECT_EQ(describeDifference(expected.data(), onDisk.data(), expected.size()), "");
}

TEST_F(CardDriverTest, CallLogRecordsEveryCallInOrder)
{
    // Inserted without detection, so the detect below is the first record after the log is
    // cleared.
    insert(0, makeCard("card.ps2", CardKind::PS2));
    insert(1, makeCard("card.mcr", CardKind::PSX));
    twk::clearCardCallLog();
    std::vector<std::uint8_t> buffer(PAGE), spare(CARD_DRIVER_SPARE_SIZE);
    u16 a, b;
    u32 c;
    u8 d;
    onIop([&] {
        driver.detect(0, 0);
        driver.type(1, 0);
        driver.geometry(0, 1, &a, &b, &c, &d);
        driver.readPage(0, 0, 12, buffer.data());
        driver.writePage(0, 0, 13, buffer.data(), spare.data());
        driver.eraseBlock(0, 0, 2, nullptr);
        driver.readFrame(1, 0, 1000, buffer.data());
        driver.writeFrame(1, 0, 1001, buffer.data(), 0);
        driver.readPage(0, 0, 99999, buffer.data()); // failing calls are recorded too
    });
    using twk::CardCall;
    // Each record holds the call, port, slot and page, block or frame index; calls without an
    // index record 0.
    const twk::CardCallRecord expected[] = {
        {.call = CardCall::Detect, .port = 0, .slot = 0, .index = 0},
        {.call = CardCall::Type, .port = 1, .slot = 0, .index = 0},
        {.call = CardCall::Geometry, .port = 0, .slot = 1, .index = 0},
        {.call = CardCall::ReadPage, .port = 0, .slot = 0, .index = 12},
        {.call = CardCall::WritePage, .port = 0, .slot = 0, .index = 13},
        {.call = CardCall::EraseBlock, .port = 0, .slot = 0, .index = 2},
        {.call = CardCall::ReadFrame, .port = 1, .slot = 0, .index = 1000},
        {.call = CardCall::WriteFrame, .port = 1, .slot = 0, .index = 1001},
        {.call = CardCall::ReadPage, .port = 0, .slot = 0, .index = 99999},
    };
    std::vector<twk::CardCallRecord> log = twk::cardCallLog();
    ASSERT_EQ(log.size(), std::size(expected));
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(log[i].call, expected[i].call);
        EXPECT_EQ(log[i].port, expected[i].port);
        EXPECT_EQ(log[i].slot, expected[i].slot);
        EXPECT_EQ(log[i].index, expected[i].index);
    }
    twk::clearCardCallLog();
    EXPECT_TRUE(twk::cardCallLog().empty());
}

// ioSema is an entry of the driver; the semaphore id it answers works with the kernel's wait and
// signal. One wait followed by one signal leaves the count as it was.
TEST_F(CardDriverTest, IoSemaphoreGuardsCardIo)
{
    ASSERT_NE(driver.ioSema, nullptr);
    s32 sema = -1, wait = -1, signal = -1;
    onIop([&] {
        sema = driver.ioSema();
        wait = iopWaitSema(sema);
        signal = iopSignalSema(sema);
    });
    EXPECT_GE(sema, 1);
    EXPECT_EQ(wait, 0);
    EXPECT_EQ(signal, 0);
}

TEST_F(CardDriverTest, PullingWhileTheIopTransfersFailsTheTransfersThatFollow)
{
    // Clearing the log after the detection means that the puller's threshold counts only the
    // loop's calls.
    insertDetected(0, makeCard("card.ps2", CardKind::PS2));
    twk::clearCardCallLog();
    std::atomic<bool> pulled{false};
    std::thread puller([&] {
        // The host thread pulls the card once 200 transfers have been logged.
        twk::test::pollUntil([] { return twk::cardCallLog().size() >= 200; });
        twk::pullCard(0);
        pulled = true;
    });
    // Bounds the loop in case the pull never comes.
    constexpr int LIMIT = 10'000'000;
    int good = 0, failedAfterPull = 0;
    std::vector<std::uint8_t> buffer(PAGE), spare(CARD_DRIVER_SPARE_SIZE);
    onIop([&] {
        // Alternates writes and reads over all 64 pages, and stops after 10 failures.
        for (int i = 0; i < LIMIT && failedAfterPull < 10; ++i) {
            u32 page = static_cast<u32>(i % SMALL_CARD_PAGES);
            s32 result = i % 2 ? driver.readPage(0, 0, page, buffer.data())
                               : driver.writePage(0, 0, page, buffer.data(), spare.data());
            if (result != 0) {
                ++failedAfterPull;
                continue;
            }
            // After the first failure no transfer may succeed again.
            EXPECT_EQ(failedAfterPull, 0) << "a transfer succeeded after one failed";
            ++good;
        }
    });
    puller.join();
    EXPECT_TRUE(pulled);
    // By the time the puller saw 200 logged calls, at least 199 of them must have completed with
    // 0.
    EXPECT_GE(good, 199);
    EXPECT_EQ(failedAfterPull, 10);
    EXPECT_FALSE(twk::cardInserted(0));
}

// A thread's transfers reach only the card it detected: once that card has
// left the port, they answer CARD_DRIVER_CARD_CHANGED and move nothing,
// whatever is in the port now and whatever another thread detects there,
// until the thread detects the port again. The first one says what is in the
// port: an empty port names no card.
TEST_F(CardDriverTest, TransfersReachOnlyTheCardTheThreadDetected)
{
    struct Case {
        const char *name;
        bool startEmpty = false;         // the thread detects an empty port first
        bool putOtherCardIn = false;     // card B goes in (else, unless startEmpty, card A again)
        bool otherThreadDetects = false; // a second IOP thread detects what is in the port
        bool pulledOnly = false;         // the port stays empty
        const char *line;                // after "console: mcman: port 0: " and the card in the port
    };
    const Case cases[] = {
        {.name = "pulled out", .pulledOnly = true,
         .line = "the port is empty: the card detected in it was pulled out (further failures at "
                 "this port are not logged)"},
        {.name = "another card put in its place", .putOtherCardIn = true,
         .line = "another card than the one detected, which was pulled out (further failures of "
                 "this card are not logged)"},
        {.name = "the same card put back",
         .line = "another card than the one detected, which was pulled out (further failures of "
                 "this card are not logged)"},
        {.name = "another card, detected by another thread", .putOtherCardIn = true,
         .otherThreadDetects = true,
         .line = "another card than the one detected, which was pulled out (further failures of "
                 "this card are not logged)"},
        {.name = "a card put into a port found empty", .startEmpty = true, .putOtherCardIn = true,
         .line = "a card put into the port after it was found empty (further failures of this card "
                 "are not logged)"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string number = std::to_string(n++);
        const std::string a = makeCard(std::string("a").append(number).append(".ps2"), CardKind::PS2);
        const std::string b = makeCard(std::string("b").append(number).append(".ps2"), CardKind::PS2);
        const std::vector<std::uint8_t> bBefore = readFile(b);
        const std::vector<std::uint8_t> data = pattern(PAGE, 9), spare(CARD_DRIVER_SPARE_SIZE, 0);
        std::vector<std::uint8_t> buffer(PAGE);
        // In the startEmpty case nothing is inserted, so the thread's detection finds the port
        // empty.
        if (!c.startEmpty)
            insert(0, a);
        twk::clearConsoleText();
        s32 other = -1;
        // Two detections, because the first one after an insertion answers -1.
        auto detectTwice = [](void *arg) {
            auto *d = static_cast<Driver *>(arg);
            d->detect(0, 0);
            d->detect(0, 0);
        };
        onIop([&] {
            // The pair of detections binds this thread to what is in the port now, card A or the
            // empty port.
            driver.detect(0, 0);
            driver.detect(0, 0);
            if (!c.startEmpty)
                twk::pullCard(0);
            if (!c.pulledOnly)
                insert(0, c.putOtherCardIn ? b : a);
            if (c.otherThreadDetects) {
                IopThreadParams params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, detectTwice,
                                          0x1000, 20};
                other = iopCreateThread(&params);
                ASSERT_GT(other, 0);
                ASSERT_EQ(iopStartThread(other, &driver), 0); // runs at once: higher priority
            }
            EXPECT_EQ(driver.writePage(0, 0, 1, data.data(), spare.data()), CARD_DRIVER_CARD_CHANGED);
            EXPECT_EQ(driver.eraseBlock(0, 0, 0, nullptr), CARD_DRIVER_CARD_CHANGED);
            EXPECT_EQ(driver.readPage(0, 0, 1, buffer.data()), CARD_DRIVER_CARD_CHANGED);
            // Empty when the port is empty; otherwise the path of the card in the port, followed
            // by ": ".
            const std::string inPort = c.pulledOnly ? "" : (c.putOtherCardIn ? b : a) + ": ";
            EXPECT_EQ(twk::iopConsoleText(), "console: mcman: port 0: " + inPort + c.line + "\n");
            if (c.pulledOnly)
                return;
            // Detected again, the card in the port takes the thread's transfers.
            driver.detect(0, 0);
            EXPECT_EQ(driver.readPage(0, 0, 1, buffer.data()), 0);
        });
        if (!c.pulledOnly)
            twk::pullCard(0);
        // Card B never received a byte, even in the cases where it was detected and read.
        EXPECT_EQ(describeDifference(bBefore.data(), readFile(b).data(), bBefore.size()), "");
    }
    // PSX frames follow the same rule.
    insert(1, makeCard("x.mcr", CardKind::PSX));
    // A PSX frame buffer, so that the same rule is checked for frame transfers.
    std::vector<std::uint8_t> frame(FRAME);
    onIop([&] {
        driver.detect(1, 0);
        driver.detect(1, 0);
        twk::pullCard(1);
        insert(1, makeCard("y.mcr", CardKind::PSX));
        EXPECT_EQ(driver.writeFrame(1, 0, 0, frame.data(), 0), CARD_DRIVER_CARD_CHANGED);
        EXPECT_EQ(driver.readFrame(1, 0, 0, frame.data()), CARD_DRIVER_CARD_CHANGED);
    });
}

// A table without the flush leaves no one to ask for gathered writes: every
// write and erase reaches the card file before it returns, and meets the
// host's refusal itself. The full table's driver gathers them.
TEST(CardDriverWithoutFlush, WritesAndErasesReachTheFileBeforeTheyReturn)
{
    // config holds the table version and a length to cut it to, where 0 means uncut. The table
    // test shows flush is present only past 54 entries, so the version 0x200 table cut to 54 lacks
    // it, and version 0x100 never has it.
    const struct {
        const char *name;
        twk::CardDriverConfig config;
        bool writesThrough;
    } cases[] = {
        {.name = "version 0x200", .config = {0x200, 0}, .writesThrough = false},
        {.name = "version 0x200 cut to 54", .config = {0x200, 54}, .writesThrough = true},
        {.name = "version 0x100", .config = {0x100, 0}, .writesThrough = true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        Console console;
        // Set before loadCardDriver, so the driver is loaded from the table described.
        twk::setCardDriverConfig(c.config);
        Driver driver = loadCardDriver(c.config.version);
        std::string error, ps2 = folder.file("card.ps2"), psx = folder.file("card.mcr");
        ASSERT_TRUE(twk::createCardFile(ps2, CardKind::PS2, SMALL_CARD_PAGES, &error)) << error;
        ASSERT_TRUE(twk::createCardFile(psx, CardKind::PSX, 0, &error)) << error;
        twk::CardInsertOptions zeroErase; // an erase shows on a blank card
        zeroErase.cardFlags = 0x3B;
        ASSERT_TRUE(twk::insertCard(0, ps2, &error, zeroErase)) << error;
        ASSERT_TRUE(twk::insertCard(1, psx, &error)) << error;
        twk::CardFaults faults;
        faults.hostWritesFailFrom = 32 * RAW_PAGE; // blocks 2 and 3 are refused
        faults.hostWriteError = ENOSPC;
        twk::setCardFaults(0, faults);
        const std::vector<std::uint8_t> data = pattern(PAGE, 4);
        const std::vector<std::uint8_t> blankPs2 = readFile(ps2), blankPsx = readFile(psx);
        s32 page = 1, frame = 1, erased = 1, refusedWrite = 0, refusedErase = 0;
        std::vector<std::uint8_t> pageInFile, frameInFile, erasedInFile;
        onIop([&] {
            driver.detect(0, 0);
            driver.detect(1, 0);
            // Page 3 lies in block 0, which the host accepts; reading the file at once shows
            // whether the write already reached it.
            page = driver.writePage(0, 0, 3, data.data(), nullptr);
            pageInFile = readFile(ps2);
            frame = driver.writeFrame(1, 0, 5, data.data(), 0);
            frameInFile = readFile(psx);
            erased = driver.eraseBlock(0, 0, 1, nullptr);
            erasedInFile = readFile(ps2);
            // Page 40 lies in refused block 2. A driver that writes through answers the refusal at
            // once, while a gathering driver answers 0 because the host has not been asked yet.
            refusedWrite = driver.writePage(0, 0, 40, data.data(), nullptr);
            // Clears the refused state, so the erase of block 3 meets a refusal of its own.
            driver.detect(0, 0);
            refusedErase = driver.eraseBlock(0, 0, 3, nullptr);
        });
        EXPECT_EQ(page, 0);
        EXPECT_EQ(frame, 0);
        EXPECT_EQ(erased, 0);
        const s32 refused = c.writesThrough ? CARD_DRIVER_HOST_REFUSED : 0;
        EXPECT_EQ(refusedWrite, refused);
        EXPECT_EQ(refusedErase, refused);
        std::vector<std::uint8_t> written = blankPs2;
        std::copy(data.begin(), data.end(), written.begin() + 3 * RAW_PAGE);
        std::vector<std::uint8_t> framed = blankPsx;
        // Only FRAME bytes of the page-sized pattern go into the frame.
        std::copy(data.begin(), data.begin() + FRAME, framed.begin() + 5 * FRAME);
        std::vector<std::uint8_t> erasedToo = written;
        std::fill(erasedToo.begin() + 16 * RAW_PAGE, erasedToo.begin() + 32 * RAW_PAGE, 0x00);
        // Each file snapshot matches the written image when writes go through, and the blank file
        // when they are gathered.
        EXPECT_EQ(describeDifference(c.writesThrough ? written : blankPs2, pageInFile), "");
        EXPECT_EQ(describeDifference(c.writesThrough ? framed : blankPsx, frameInFile), "");
        EXPECT_EQ(describeDifference(c.writesThrough ? erasedToo : blankPs2, erasedInFile), "");
        twk::setCardFaults(0, {});
    }
}

// One table layout: the config to load and the lookup lengths it must produce.
struct TableCase {
    const char *name;
    twk::CardDriverConfig config;
    // An entry exists only when the table is longer than the number checked for it. Detect needs
    // more than 21 entries in 0x200 and 5 in 0x100, type more than 39, geometry 43, ioSema 53,
    // flush 54, readPage 18 and writeFrame 30.
    int length200; // entries of the 0x200 lookup; -1: no such library
    int length100;
    bool oldDetect;
};

TEST(CardDriverTable, VersionsAndLengths)
{
    const TableCase cases[] = {
        {.name = "version 0x200", .config = {0x200, 0}, .length200 = 55, .length100 = -1,
         .oldDetect = false},
        {.name = "version 0x100", .config = {0x100, 0}, .length200 = -1, .length100 = 40,
         .oldDetect = true},
        {.name = "version 0x200 cut to 40", .config = {0x200, 40}, .length200 = 40, .length100 = -1,
         .oldDetect = false},
        {.name = "version 0x100 cut to 20", .config = {0x100, 20}, .length200 = -1, .length100 = 20,
         .oldDetect = true},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.name);
        Console console;
        twk::setCardDriverConfig(c.config);
        // Version 0x100 tables provide the old detect and never geometry, ioSema or flush.
        Driver driver = loadCardDriver(c.oldDetect ? 0x100 : 0x200);
        EXPECT_EQ(libraryLength(CARD_DRIVER_LIBRARY, 0x200), c.length200);
        EXPECT_EQ(libraryLength(CARD_DRIVER_LIBRARY, 0x100), c.length100);
        int length = c.oldDetect ? c.length100 : c.length200;
        EXPECT_EQ(driver.detect != nullptr, length > (c.oldDetect ? 5 : 21));
        EXPECT_EQ(driver.type != nullptr, length > 39);
        EXPECT_EQ(driver.geometry != nullptr, !c.oldDetect && length > 43);
        EXPECT_EQ(driver.ioSema != nullptr, !c.oldDetect && length > 53);
        EXPECT_EQ(driver.flush != nullptr, !c.oldDetect && length > 54);
        EXPECT_EQ(driver.readPage != nullptr, length > 18);
        EXPECT_EQ(driver.writeFrame != nullptr, length > 30);
        if (driver.detect) {
            s32 result = 0;
            onIop([&] { result = driver.detect(0, 0); });
            // No card is inserted in this test, so detection answers the empty port's -10.
            EXPECT_EQ(result, -10);
        }
    }
}

} // namespace
