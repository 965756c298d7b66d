// The PS2 format through the real card engine on a booted console, checked in the card file
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/card_protocol.h"
#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "tests/support/cards.h"
#include "tests/support/ecc_reference.h"
#include "tests/support/test_console.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>; // inclusive cluster ranges

// The card file's layout: data bytes and spare bytes per page, blocks of pages.
constexpr uint32_t PAGE = PS2_PAGE_SIZE;
constexpr uint32_t SPARE = twk::PS2_SPARE_SIZE;
constexpr uint32_t RAW_PAGE = twk::PS2_RAW_PAGE_SIZE;
constexpr uint32_t PAGES_PER_BLOCK = PS2_PAGES_PER_BLOCK;
constexpr uint32_t CLUSTERS_PER_BLOCK = PAGES_PER_BLOCK / 2;
constexpr uint32_t PAGES_8MB = twk::test::PS2_PAGES_8MB;
constexpr uint32_t FAT_FREE = 0x7FFFFFFF, FAT_BAD = 0xFFFFFFFD, FAT_LAST = 0xFFFFFFFF;

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++) {
        char b[4];
        snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void put16(Bytes &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void put32(Bytes &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

std::vector<uint32_t> clustersOf(const Ranges &ranges)
{
    std::vector<uint32_t> out;
    for (auto [a, b] : ranges)
        for (uint32_t c = a; c <= b; c++)
            out.push_back(c);
    return out;
}

// What a format must leave on the card, written out from the worked layouts.
struct Expected {
    const char *name;
    uint32_t pageCount, clustersPerCard, cardSizeMiB;
    std::vector<uint32_t> ifcList;
    uint32_t allocOffset, allocEnd, backup1, backup2;
    Ranges fatClusters;
    std::vector<uint32_t> ifcPages;
    uint32_t maxAllocatable, pagesWritten;
    std::vector<uint32_t> badBlocks = {}; // as listed in the superblock
};

// Test names show the case's name.
void PrintTo(const Expected &e, std::ostream *out) { *out << e.name; }

// The superblock's 384 bytes, from its field table.
Bytes superblockBytes(const Expected &e, uint8_t cardFlags)
{
    Bytes b(384, 0);
    memcpy(b.data(), "Sony PS2 Memory Card Format 1.2.0.0", 35);
    put16(b, 0x28, 512);
    put16(b, 0x2A, 2);
    put16(b, 0x2C, 16);
    put16(b, 0x2E, 0xFF00);
    put32(b, 0x30, e.clustersPerCard);
    put32(b, 0x34, e.allocOffset);
    put32(b, 0x38, e.allocEnd);
    put32(b, 0x3C, 0);
    put32(b, 0x40, e.backup1);
    put32(b, 0x44, e.backup2);
    for (size_t k = 0; k < e.ifcList.size(); k++)
        put32(b, 0x50 + 4 * k, e.ifcList[k]);
    for (size_t k = 0; k < 32; k++)
        put32(b, 0xD0 + 4 * k, k < e.badBlocks.size() ? e.badBlocks[k] : 0xFFFFFFFF);
    b[0x150] = 2;
    b[0x151] = cardFlags;
    put32(b, 0x154, 0x400);
    put32(b, 0x158, 0x100);
    put32(b, 0x15C, e.cardSizeMiB);
    put32(b, 0x160, 0xFFFFFFFF);
    put32(b, 0x170, e.maxAllocatable);
    put32(b, 0x17C, 0xFFFFFFFF);
    return b;
}

// One root-directory entry: a page of its own.
Bytes rootEntryBytes(uint16_t mode, uint32_t length, const char *name)
{
    Bytes b(512, 0);
    put16(b, 0x00, mode);
    put32(b, 0x04, length);
    for (size_t time : {0x08, 0x18}) {
        b[time + 1] = 0x0B;
        put16(b, time + 6, 2000);
    }
    memcpy(&b[0x40], name, strlen(name));
    return b;
}

// A reader of the card file that walks the file system from its superblock,
// as a card tool would, and notes every page the structures occupy.
struct FsReader {
    FsReader(const uint8_t *bytes, uint32_t pages) : raw(bytes), pageCount(pages) {}
    const uint8_t *raw;
    uint32_t pageCount;
    std::vector<std::string> problems;
    std::set<uint32_t> structurePages;
    // What it found.
    uint32_t allocOffset = 0, allocEnd = 0, clustersPerCard = 0;
    std::vector<uint32_t> ifcList, badBlocks, fatClusters, fatEntries;

    const uint8_t *page(uint32_t p) const { return raw + size_t(p) * RAW_PAGE; }
    uint32_t word(uint32_t p, uint32_t offset) const { return get32(page(p) + offset); }
    void problem(const std::string &s) { problems.push_back(s); }

    bool badCluster(uint32_t cluster) const
    {
        return std::find(badBlocks.begin(), badBlocks.end(), cluster / CLUSTERS_PER_BLOCK) !=
               badBlocks.end();
    }

    void read(uint8_t erased)
    {
        const uint8_t *sb = page(0);
        if (memcmp(sb, "Sony PS2 Memory Card Format ", 28) != 0)
            return problem("no superblock magic");
        uint32_t erasedWord = erased * 0x01010101u;
        clustersPerCard = word(0, 0x30);
        allocOffset = word(0, 0x34);
        allocEnd = word(0, 0x38);
        uint32_t rootCluster = word(0, 0x3C);
        for (uint32_t k = 0; k < 32 && word(0, 0xD0 + 4 * k) != 0xFFFFFFFF; k++)
            badBlocks.push_back(word(0, 0xD0 + 4 * k));
        structurePages.insert(0);

        // FAT clusters through the indirect FAT: 256 entries per cluster, 128 per page.
        uint32_t fatCount = (allocEnd + 255) / 256;
        uint32_t ifcClusters = (fatCount + 255) / 256;
        for (uint32_t i = 0; i < ifcClusters; i++)
            ifcList.push_back(word(0, 0x50 + 4 * i));
        for (uint32_t f = 0; f < fatCount; f++) {
            uint32_t ifcPage = ifcList[f / 256] * 2 + (f % 256) / 128;
            structurePages.insert(ifcPage);
            fatClusters.push_back(word(ifcPage, 4 * (f % 128)));
        }
        for (uint32_t e = 0; e < fatCount * 256; e++) {
            uint32_t p = fatClusters[e / 256] * 2 + (e % 256) / 128;
            if (p >= pageCount)
                return problem("FAT page " + std::to_string(p) + " beyond the card");
            structurePages.insert(p);
            uint32_t v = word(p, 4 * (e % 128));
            if (e < allocEnd) {
                fatEntries.push_back(v);
                uint32_t want = e == rootCluster       ? FAT_LAST
                                : badCluster(allocOffset + e) ? FAT_BAD
                                                              : FAT_FREE;
                if (v != want)
                    problem("FAT entry " + std::to_string(e) + " is " + std::to_string(v));
            } else if (v != erasedWord) {
                problem("FAT entry " + std::to_string(e) + " beyond allocEnd is not erased");
            }
        }
        // Unused entries of the written indirect-FAT pages hold the erased value.
        std::set<uint32_t> ifcPagesSeen;
        for (uint32_t f = 0; f < fatCount; f++)
            ifcPagesSeen.insert(ifcList[f / 256] * 2 + (f % 256) / 128);
        for (uint32_t p : ifcPagesSeen)
            for (uint32_t j = 0; j < 128; j++) {
                uint32_t f = ((p / 2 - ifcList[0]) * 2 + p % 2) * 128 + j;
                if (f >= fatCount && word(p, 4 * j) != erasedWord)
                    problem("indirect-FAT entry " + std::to_string(f) + " is not erased");
            }

        // The root directory: one cluster, "." and "..", nothing else.
        uint32_t rootPage = (allocOffset + rootCluster) * 2;
        structurePages.insert(rootPage);
        structurePages.insert(rootPage + 1);
        Bytes self(page(rootPage), page(rootPage) + PAGE);
        Bytes parent(page(rootPage + 1), page(rootPage + 1) + PAGE);
        if (self != rootEntryBytes(0x8427, 2, "."))
            problem("root entry \".\": " + hex(self.data(), 96));
        if (parent != rootEntryBytes(0xA426, 0, ".."))
            problem("root entry \"..\": " + hex(parent.data(), 96));
    }

    uint32_t freeClusters() const
    {
        return uint32_t(std::count(fatEntries.begin(), fatEntries.end(), FAT_FREE));
    }
};

// The card file as the driver keeps it, mapped read-only: the driver's own
// shared mapping writes through to the same pages.
class CardView {
public:
    explicit CardView(const std::string &path)
    {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        size = size_t(lseek(fd, 0, SEEK_END));
        void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED)
            data = static_cast<const uint8_t *>(p);
    }
    ~CardView()
    {
        if (data)
            munmap(const_cast<uint8_t *>(data), size);
    }
    CardView(const CardView &) = delete;
    CardView &operator=(const CardView &) = delete;
    const uint8_t *page(uint32_t p) const { return data + size_t(p) * RAW_PAGE; }
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// True when every byte holds the erased value. The card is at rest when this
// runs (the operation has ended), and the thread sanitizer's checks of every
// load would make the scan of a 138 MB file take seconds: it goes unchecked.
__attribute__((no_sanitize("thread"))) bool allErased(const uint8_t *p, size_t n, uint8_t erased)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != erased)
            return false;
    return true;
}

std::string describe(const std::vector<std::string> &problems)
{
    std::string s;
    for (size_t i = 0; i < problems.size() && i < 20; i++)
        s += "\n  " + problems[i];
    return s;
}

class FormatTest : public twk::test::CardEngineTest {
protected:
    void SetUp() override
    {
        // Large card files stay in memory when a memory file system is there.
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
        pattern += "/twk-format-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder = pattern;
        CardEngineTest::SetUp();
    }
    void TearDown() override
    {
        CardEngineTest::TearDown();
        fs::remove_all(folder);
    }
    std::string enginePath() const override
    {
        return useProbe ? std::string(TWK_BIN_DIR) + "/tarnwick_iop_probe.so"
                        : CardEngineTest::enginePath();
    }

    // A blank card file in port 0 (any card there before is pulled and deleted).
    void insertBlank(uint32_t pageCount, const twk::CardInsertOptions &options = {})
    {
        if (twk::cardInserted(0))
            twk::pullCard(0);
        fs::remove(cardPath());
        std::string path = cardPath(), error;
        ASSERT_TRUE(twk::createCardFile(path, twk::CardKind::PS2, pageCount, &error)) << error;
        ASSERT_TRUE(twk::insertCard(0, path, &error, options)) << error;
        twk::clearCardCallLog();
        twk::clearConsoleText();
    }

    std::string cardPath() const { return (folder / "card.ps2").string(); }

    static CardOpRequest formatRequest(int quick, uint32_t pageCount = 0)
    {
        CardOpRequest r{};
        r.port = 0;
        r.cardType = CARD_TYPE_PS2;
        r.pageCount = pageCount;
        r.quick = quick;
        return r;
    }

    CardOpStatus status()
    {
        CardOpStatus s{};
        callRpc(getStatus_FN, &s, sizeof s, &s, sizeof s);
        return s;
    }

    CardOpStatus format(const CardOpRequest &request)
    {
        callRpc(formatPS2_FN, &request, sizeof request, nullptr, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            CardOpStatus s = status();
            if (s.finished || std::chrono::steady_clock::now() > deadline)
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<uint32_t> calls(twk::CardCall kind) const
    {
        std::vector<uint32_t> out;
        for (const auto &c : twk::cardCallLog())
            if (c.call == kind)
                out.push_back(c.index);
        return out;
    }

    size_t iopCount(const std::string &line) const
    {
        std::string text = twk::iopConsoleText();
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    }

    // Every check of a formatted card: superblock, indirect FAT, FAT, root
    // directory and ECC of every written page, every other page erased, and
    // the driver asked to write exactly the structures' pages, once each.
    void checkCard(const Expected &e, uint8_t cardFlags = 0x2B)
    {
        uint8_t erased = (cardFlags & 0x10) ? 0x00 : 0xFF;
        CardView card(cardPath());
        ASSERT_GE(card.size, size_t(e.pageCount) * RAW_PAGE);

        EXPECT_TRUE(twk::test::bytesEqual(superblockBytes(e, cardFlags).data(), card.data, 384))
            << "superblock";
        EXPECT_TRUE(twk::test::bytesEqual(Bytes(PAGE - 384, erased).data(), card.data + 384,
                                          PAGE - 384))
            << "page 0 tail";

        FsReader fsr(card.data, e.pageCount);
        fsr.read(erased);
        EXPECT_TRUE(fsr.problems.empty()) << describe(fsr.problems);
        EXPECT_EQ(clustersOf(e.fatClusters), fsr.fatClusters) << "FAT clusters";
        EXPECT_EQ(e.allocEnd, fsr.fatEntries.size());
        uint32_t badInArea = 0;
        for (uint32_t c = 1; c < e.allocEnd; c++)
            badInArea += fsr.badCluster(e.allocOffset + c);
        EXPECT_EQ(e.allocEnd - 1 - badInArea, fsr.freeClusters()) << "free clusters";

        // The written pages: the superblock, the indirect-FAT pages (also
        // those no FAT cluster needs), the FAT clusters and the root.
        std::set<uint32_t> written = fsr.structurePages;
        for (uint32_t p : e.ifcPages)
            written.insert(p);
        EXPECT_EQ(e.pagesWritten, written.size()) << "structure pages";
        std::vector<uint32_t> writes = calls(twk::CardCall::WritePage);
        EXPECT_EQ(e.pagesWritten, writes.size()) << "page writes";
        EXPECT_EQ(written, std::set<uint32_t>(writes.begin(), writes.end()));

        std::string badEcc, notErased;
        std::vector<bool> isWritten(e.pageCount);
        for (uint32_t p : written)
            isWritten[p] = true;
        for (uint32_t p = 0; p < e.pageCount; p++) {
            const uint8_t *pg = card.page(p);
            if (!isWritten[p]) {
                if (!allErased(pg, RAW_PAGE, erased) && notErased.size() < 200)
                    notErased += " " + std::to_string(p);
                continue;
            }
            uint8_t want[SPARE] = {};
            twk::test::referencePageEcc(pg, PAGE, want);
            if (memcmp(pg + PAGE, want, SPARE) != 0)
                badEcc += "\n  page " + std::to_string(p) + ": " + hex(pg + PAGE, SPARE) +
                          "expected " + hex(want, SPARE);
        }
        EXPECT_EQ("", badEcc) << "spare areas";
        EXPECT_EQ("", notErased) << "pages not erased";
    }

    fs::path folder;
    bool useProbe = false;
};

const CardOpStatus SUCCESS{1000, 1, 0};

const Expected MB8{.name = "8 MB", .pageCount = 16384, .clustersPerCard = 8192, .cardSizeMiB = 8,
                   .ifcList = {8}, .allocOffset = 41, .allocEnd = 8135, .backup1 = 1023,
                   .backup2 = 1022, .fatClusters = {{9, 40}}, .ifcPages = {16},
                   .maxAllocatable = 7946, .pagesWritten = 68};

// The worked layouts of the sizes the menus offer, one card file each. The
// quick scan keeps the large cards fast; the scan modes are compared below.
class FormatSizeTest : public FormatTest, public ::testing::WithParamInterface<Expected> {};

TEST_P(FormatSizeTest, WorkedLayout)
{
    const Expected &e = GetParam();
    insertBlank(e.pageCount);
    EXPECT_EQ(SUCCESS, format(formatRequest(1)));
    checkCard(e);
    EXPECT_EQ(e.pageCount / PAGES_PER_BLOCK, calls(twk::CardCall::ReadPage).size());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatSizeTest,
    ::testing::Values(
        MB8,
        Expected{.name = "16 MB", .pageCount = 32768, .clustersPerCard = 16384, .cardSizeMiB = 16,
                 .ifcList = {8}, .allocOffset = 73, .allocEnd = 16295, .backup1 = 2047,
                 .backup2 = 2046, .fatClusters = {{9, 72}}, .ifcPages = {16},
                 .maxAllocatable = 15892, .pagesWritten = 132},
        Expected{.name = "32 MB", .pageCount = 65536, .clustersPerCard = 32768, .cardSizeMiB = 32,
                 .ifcList = {8}, .allocOffset = 137, .allocEnd = 32615, .backup1 = 4095,
                 .backup2 = 4094, .fatClusters = {{9, 136}}, .ifcPages = {16},
                 .maxAllocatable = 31784, .pagesWritten = 260},
        Expected{.name = "64 MB", .pageCount = 131072, .clustersPerCard = 65536, .cardSizeMiB = 64,
                 .ifcList = {8, 9}, .allocOffset = 266, .allocEnd = 65254, .backup1 = 8191,
                 .backup2 = 8190, .fatClusters = {{10, 264}}, .ifcPages = {16, 17},
                 .maxAllocatable = 63569, .pagesWritten = 515},
        Expected{.name = "128 MB", .pageCount = 262144, .clustersPerCard = 131072,
                 .cardSizeMiB = 128, .ifcList = {8, 9, 10, 11}, .allocOffset = 524,
                 .allocEnd = 130532, .backup1 = 16383, .backup2 = 16382,
                 .fatClusters = {{12, 267}, {269, 522}}, .ifcPages = {16, 17, 18, 19},
                 .maxAllocatable = 127139, .pagesWritten = 1027}),
    [](const ::testing::TestParamInfo<Expected> &info) {
        return "MB" + std::to_string(info.param.cardSizeMiB);
    });

// Six pages past the last whole block: the allocatable clusters stop below
// backup block 1022 instead of running into it.
TEST_F(FormatTest, PagesPastTheLastWholeBlockStayOutOfTheBackupBlocks)
{
    insertBlank(16400);
    EXPECT_EQ(SUCCESS, format(formatRequest(1, 16390)));
    checkCard(Expected{.name = "16390 pages", .pageCount = 16390, .clustersPerCard = 8195,
                       .cardSizeMiB = 8, .ifcList = {8}, .allocOffset = 42, .allocEnd = 8176 - 42,
                       .backup1 = 1023, .backup2 = 1022, .fatClusters = {{9, 40}}, .ifcPages = {16},
                       .maxAllocatable = 7949, .pagesWritten = 68});
}

TEST_F(FormatTest, AroundBadBlocks)
{
    struct Case {
        Expected e;
        int quick;
        std::vector<uint32_t> unreadable;
    };
    auto with = [](Expected e, const char *name, std::vector<uint32_t> bad) {
        e.name = name;
        e.badBlocks = bad;
        return e;
    };
    Expected block1 = with(MB8, "block 1, found by a quick scan", {1});
    block1.ifcList = {16};
    block1.ifcPages = {32};
    block1.fatClusters = {{17, 48}};
    block1.allocOffset = 49;
    block1.allocEnd = 8127;
    Expected block5 = with(MB8, "block 5, its last page", {5});
    block5.allocOffset = 48;
    block5.allocEnd = 8128;
    Expected block100 = with(MB8, "block 100", {100});
    Expected block1023 = with(MB8, "block 1023", {1023});
    block1023.backup1 = 1022;
    block1023.backup2 = 1021;
    block1023.allocEnd = 8127; // the allocatable clusters stop below backup block 1021
    const Case cases[] = {
        {.e = block1, .quick = 1, .unreadable = {16}},
        {.e = block5, .quick = 0, .unreadable = {95}},
        {.e = block100, .quick = 0, .unreadable = {1607}},
        {.e = block1023, .quick = 1, .unreadable = {16368}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.e.name);
        insertBlank(PAGES_8MB);
        twk::CardFaults faults;
        faults.unreadablePages = c.unreadable;
        twk::setCardFaults(0, faults);
        EXPECT_EQ(SUCCESS, format(formatRequest(c.quick)));
        char line[40];
        snprintf(line, sizeof line, "Found bad block 0x%x\n", c.e.badBlocks[0]);
        EXPECT_EQ(1u, iopCount(line));
        checkCard(c.e);
    }
}

// The superblock lists 32 bad blocks: a card with more would have the rest
// offered as free clusters, so the format writes no file system and fails.
TEST_F(FormatTest, MoreBadBlocksThanTheListHoldsFail)
{
    for (uint32_t count : {32u, 33u, 40u}) {
        SCOPED_TRACE(std::to_string(count) + " bad blocks");
        insertBlank(PAGES_8MB);
        twk::CardFaults faults;
        Expected e = MB8;
        for (uint32_t k = 0; k < count; k++) {
            uint32_t block = 200 + 3 * k;
            faults.unreadablePages.push_back(block * PAGES_PER_BLOCK + k % PAGES_PER_BLOCK);
            e.badBlocks.push_back(block);
        }
        twk::setCardFaults(0, faults);
        bool listed = count <= 32;
        EXPECT_EQ(listed ? SUCCESS : (CardOpStatus{1000, 1, 1}), format(formatRequest(0)));
        EXPECT_EQ(count, iopCount("Found bad block 0x"));
        if (listed) {
            checkCard(e);
            continue;
        }
        char line[120];
        snprintf(line, sizeof line,
                 "IOP: formatPS2 failed: %u bad blocks found, %u of them not in the list of 32: no "
                 "file system written\n",
                 count, count - 32);
        EXPECT_EQ(1u, iopCount(line)) << twk::iopConsoleText().substr(0, 2000);
        EXPECT_EQ(0u, calls(twk::CardCall::WritePage).size());
        CardView card(cardPath());
        EXPECT_TRUE(allErased(card.data, size_t(PAGES_8MB) * RAW_PAGE, 0xFF)) << "the card stays erased";
    }
}

// A quick scan reads the first page of each block and misses a bad later page.
TEST_F(FormatTest, QuickAndFullScanReads)
{
    struct Case {
        const char *name;
        int quick;
        bool badPage; // page 8 of block 300 never reads
        size_t reads;
        std::vector<uint32_t> listed = {};
    };
    const Case cases[] = {
        {.name = "quick", .quick = 1, .badPage = false, .reads = 1024},
        {.name = "full", .quick = 0, .badPage = false, .reads = 16384},
        {.name = "quick, bad page 8 of block 300", .quick = 1, .badPage = true, .reads = 1024},
        // Block 300's pages 0-7, then 5 tries of page 8.
        {.name = "full, bad page 8 of block 300", .quick = 0, .badPage = true,
         .reads = 1023 * 16 + 8 + 5, .listed = {300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insertBlank(PAGES_8MB);
        if (c.badPage) {
            twk::CardFaults faults;
            faults.unreadablePages = {300 * PAGES_PER_BLOCK + 8};
            twk::setCardFaults(0, faults);
        }
        EXPECT_EQ(SUCCESS, format(formatRequest(c.quick)));
        EXPECT_EQ(c.reads, calls(twk::CardCall::ReadPage).size());
        Expected e = MB8;
        e.badBlocks = c.listed;
        checkCard(e);
    }
}

TEST_F(FormatTest, OrderOfDriverCallsOn8MB)
{
    insertBlank(PAGES_8MB);
    EXPECT_EQ(SUCCESS, format(formatRequest(1)));
    std::string expected, got;
    for (uint32_t b = 0; b < 1024; b++)
        expected.append("E").append(std::to_string(b)).append(" ");
    expected += "R... ";
    auto page = [&](uint32_t p) {
        if (p % PAGES_PER_BLOCK == 0)
            expected.append("E").append(std::to_string(p / PAGES_PER_BLOCK)).append(" ");
        expected.append("W").append(std::to_string(p)).append(" ");
    };
    page(0);
    for (uint32_t p = 18; p <= 81; p++)
        page(p);
    expected += "W16 "; // the indirect-FAT page: no erase, its block holds FAT pages
    page(82);
    page(83);
    bool reading = false;
    for (const auto &c : twk::cardCallLog()) {
        if (c.call == twk::CardCall::ReadPage) {
            if (!reading)
                got += "R... ";
            reading = true;
        } else if (c.call == twk::CardCall::EraseBlock || c.call == twk::CardCall::WritePage) {
            got += (c.call == twk::CardCall::EraseBlock ? "E" : "W") + std::to_string(c.index) + " ";
        }
    }
    EXPECT_EQ(expected, got);
}

// The probe build of the engine logs every progress publication.
class FormatProbeTest : public FormatTest {
protected:
    FormatProbeTest() { useProbe = true; }
};

TEST_F(FormatProbeTest, ProgressOfTheThreePhases)
{
    insertBlank(PAGES_8MB);
    EXPECT_EQ(SUCCESS, format(formatRequest(1)));

    std::vector<uint32_t> expected;
    for (uint32_t b = 0; b < 1024; b++) // erase
        expected.push_back(b * 1000 / 1024);
    expected.push_back(0); // scan
    for (uint32_t b = 0; b < 1024; b++)
        expected.push_back(b * 1000 / 1024);
    expected.push_back(0); // after the scan
    for (uint32_t k = 1; k <= 68; k++) // write
        expected.push_back(k * 1000 / 68);

    std::vector<uint32_t> got;
    std::istringstream text(twk::iopConsoleText());
    std::string line;
    while (std::getline(text, line)) {
        unsigned v;
        if (sscanf(line.c_str(), "probe: progress %u", &v) == 1)
            got.push_back(v);
    }
    EXPECT_EQ(expected, got);
    EXPECT_EQ(1000u, *std::max_element(got.begin(), got.end()));
    EXPECT_EQ(1000u, got.back());
}

TEST_F(FormatTest, ErasedValueZeroWithFlag0x10)
{
    twk::CardInsertOptions zero;
    zero.cardFlags = 0x3B;
    insertBlank(PAGES_8MB, zero);
    EXPECT_EQ(SUCCESS, format(formatRequest(1)));
    checkCard(MB8, 0x3B); // the FAT from entry 8135, ifc entries, page 0's tail: 0x00
    CardView card(cardPath());
    // FAT cluster 40's second page holds entries 8064 to 8191: 8135 on are 0x00.
    const uint8_t *fat = card.page(81);
    EXPECT_EQ(FAT_FREE, get32(fat + 4 * (8134 - 8064)));
    EXPECT_TRUE(twk::test::bytesEqual(Bytes(4 * (8192 - 8135), 0x00),
                                      Bytes(fat + 4 * (8135 - 8064), fat + PAGE)));
}

// A refused page write or a block that would hold a structure and does not
// erase make the format fail; a refused erase elsewhere does not.
TEST_F(FormatTest, DriverFailuresDuringTheWork)
{
    struct Case {
        const char *name;
        twk::CardFaults faults;
        CardOpStatus status;
        std::string line;
        size_t lines;
        size_t writes;
        std::string failure; // the line of a format that wrote no file system
    };
    auto failingErase = [](uint32_t block) {
        twk::CardFaults f;
        f.failingEraseBlocks = {block};
        return f;
    };
    auto unerased = [](uint32_t block) {
        return "IOP: formatPS2 failed: block " + std::to_string(block) +
               ", which would hold the file system, did not erase: no file system written\n";
    };
    twk::CardFaults write18;
    write18.failingWritePages = {18};
    const CardOpStatus failed{1000, 1, 1};
    const Case cases[] = {
        {.name = "a refused page write", .faults = write18, .status = failed,
         .line = "WritePage 18 failed with -1\n", .lines = 1, .writes = 68, .failure = ""},
        {.name = "the superblock's block", .faults = failingErase(0), .status = failed,
         .line = "IOP: EraseBlock 0 failed with -1\n", .lines = 1, .writes = 0,
         .failure = unerased(0)},
        {.name = "the indirect FAT's block", .faults = failingErase(1), .status = failed,
         .line = "IOP: EraseBlock 1 failed with -1\n", .lines = 1, .writes = 0,
         .failure = unerased(1)},
        {.name = "the last FAT block, the root's", .faults = failingErase(5), .status = failed,
         .line = "IOP: EraseBlock 5 failed with -1\n", .lines = 1, .writes = 0,
         .failure = unerased(5)},
        {.name = "a block of allocatable clusters", .faults = failingErase(500), .status = SUCCESS,
         .line = "IOP: EraseBlock 500 failed with -1\n", .lines = 1, .writes = 68, .failure = ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insertBlank(PAGES_8MB);
        twk::setCardFaults(0, c.faults);
        EXPECT_EQ(c.status, format(formatRequest(1)));
        EXPECT_EQ(c.lines, iopCount(c.line));
        EXPECT_EQ(c.writes, calls(twk::CardCall::WritePage).size());
        if (!c.failure.empty()) {
            EXPECT_EQ(1u, iopCount(c.failure)) << twk::iopConsoleText().substr(0, 2000);
        }
    }
}

// A request the layout cannot serve is refused before anything is erased;
// bad blocks that leave no room are found only after the erase.
TEST_F(FormatTest, GeometriesWithoutALayout)
{
    struct Case {
        const char *name;
        CardOpRequest request;
        std::vector<uint32_t> unreadable = {};
        CardOpStatus status;
        size_t erases, writes;
        const Expected *layout = nullptr;
    };
    CardOpRequest bigPages = formatRequest(1);
    bigPages.forceGeometry = 1;
    bigPages.pageSize = 1024;
    bigPages.pagesPerBlock = 16;
    bigPages.cardFlags = 0x2B;
    CardOpRequest hugeBlocks = bigPages;
    hugeBlocks.pageSize = 512;
    hugeBlocks.pagesPerBlock = 16384;
    // The smallest card: block 0 for the superblock, block 1 for the indirect
    // FAT, the FAT and the root, blocks 3 and 2 as backups. Erases: blocks
    // 0-3, then block 0 again before page 0.
    const Expected tiny{.name = "64 pages", .pageCount = 64, .clustersPerCard = 32,
                        .cardSizeMiB = 0, .ifcList = {8}, .allocOffset = 10, .allocEnd = 6,
                        .backup1 = 3, .backup2 = 2, .fatClusters = {{9, 9}}, .ifcPages = {16},
                        .maxAllocatable = 31, .pagesWritten = 6};
    const Case cases[] = {
        {.name = "1024-byte pages", .request = bigPages, .status = {0, 1, 1}, .erases = 0,
         .writes = 0},
        {.name = "16384-page blocks on a 64-page card", .request = hugeBlocks, .status = {0, 1, 1},
         .erases = 0, .writes = 0},
        {.name = "53 pages", .request = formatRequest(1, 53), .status = {0, 1, 1}, .erases = 0,
         .writes = 0},
        {.name = "2097153 pages", .request = formatRequest(1, 2097153), .status = {0, 1, 1},
         .erases = 0, .writes = 0},
        // Backup blocks 2 and 1 would hold the FAT and the root.
        {.name = "54 pages", .request = formatRequest(1, 54), .status = {0, 1, 1}, .erases = 0,
         .writes = 0},
        {.name = "63 pages", .request = formatRequest(1, 63), .status = {0, 1, 1}, .erases = 0,
         .writes = 0},
        {.name = "64 pages", .request = formatRequest(1, 64), .status = SUCCESS, .erases = 4 + 1,
         .writes = 6, .layout = &tiny},
        {.name = "64 pages, block 1 bad", .request = formatRequest(1, 64), .unreadable = {16},
         .status = {0, 1, 1}, .erases = 4, .writes = 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insertBlank(64);
        twk::CardFaults faults;
        faults.unreadablePages = c.unreadable;
        twk::setCardFaults(0, faults);
        EXPECT_EQ(c.status, format(c.request));
        EXPECT_EQ(c.erases, calls(twk::CardCall::EraseBlock).size());
        EXPECT_EQ(c.writes, calls(twk::CardCall::WritePage).size());
        if (c.layout)
            checkCard(*c.layout);
        // A refusal, and a failure after the erase, each say why in one line.
        bool refused = c.status.failed && c.erases == 0;
        EXPECT_EQ(refused ? 1u : 0u, iopCount("IOP: formatPS2 refused: "));
        EXPECT_EQ(c.status.failed && !refused ? 1u : 0u, iopCount("IOP: formatPS2 failed: "));
    }
}

// Blocks that are not whole clusters are refused before anything is erased: a
// cluster across two blocks could not be moved off a bad one. (A card the
// table describes forces no other block size; the empty port takes one.)
TEST_F(FormatTest, BlocksOfWholeClustersOnly)
{
    insertBlank(64);
    CardOpRequest oddBlocks = formatRequest(1, 96);
    oddBlocks.port = 1;
    oddBlocks.forceGeometry = 1;
    oddBlocks.pageSize = 512;
    oddBlocks.pagesPerBlock = 3;
    oddBlocks.cardFlags = 0x2B;
    EXPECT_EQ((CardOpStatus{0, 1, 1}), format(oddBlocks));
    EXPECT_EQ(1u, iopCount("IOP: formatPS2 refused: blocks of 3 pages are not whole 1024-byte "
                           "clusters\n"));
    EXPECT_EQ(0u, calls(twk::CardCall::EraseBlock).size());
}

TEST_F(FormatTest, PageCountAndForcedGeometry)
{
    // An 8 MB card formatted as 16 MB: the 1024 blocks past the card's end
    // neither erase nor read, and only 32 fit the list: no file system.
    insertBlank(PAGES_8MB);
    EXPECT_EQ((CardOpStatus{1000, 1, 1}), format(formatRequest(1, 32768)));
    EXPECT_EQ(1024u, iopCount("Found bad block 0x"));
    EXPECT_EQ(1u, iopCount("IOP: EraseBlock 2047 failed with -1\n"));
    EXPECT_EQ(1u, iopCount("IOP: formatPS2 failed: 1024 bad blocks found, 992 of them not in the "
                           "list of 32: no file system written\n"));
    EXPECT_EQ(0u, calls(twk::CardCall::WritePage).size());

    // With 31 blocks more than the card, every one is listed: the backup
    // blocks move down onto the card and the allocatable clusters stop below
    // them.
    insertBlank(PAGES_8MB);
    EXPECT_EQ(SUCCESS, format(formatRequest(1, PAGES_8MB + 31 * PAGES_PER_BLOCK)));
    {
        CardView card(cardPath());
        FsReader fsr(card.data, PAGES_8MB);
        fsr.read(0xFF);
        EXPECT_TRUE(fsr.problems.empty()) << describe(fsr.problems);
        std::vector<uint32_t> beyond;
        for (uint32_t k = 0; k < 31; k++)
            beyond.push_back(1024 + k);
        EXPECT_EQ(beyond, fsr.badBlocks);
        EXPECT_EQ(1023u, fsr.word(0, 0x40)) << "backupBlock1";
        EXPECT_EQ(1022u, fsr.word(0, 0x44)) << "backupBlock2";
        EXPECT_EQ(1022u * CLUSTERS_PER_BLOCK, fsr.allocOffset + fsr.allocEnd);
    }

    // forceGeometry 2 skips the type check but keeps the card table's geometry.
    insertBlank(PAGES_8MB);
    CardOpRequest r = formatRequest(1);
    r.cardType = CARD_TYPE_PSX;
    r.forceGeometry = 2;
    r.pageSize = 1024; // ignored
    EXPECT_EQ(SUCCESS, format(r));
    checkCard(MB8);
}

// The page buffer comes after the erase phase; without it nothing is read or
// written and the status keeps the erase phase's last progress.
TEST_F(FormatTest, BuffersThatCannotBeAllocated)
{
    struct Case {
        const char *name;
        int failing;       // allocations that fail from the start
        uint32_t freeBytes; // or 0
    };
    const Case cases[] = {
        {.name = "the page buffer", .failing = 1, .freeBytes = 0},
        {.name = "less free memory than the page buffer", .failing = 0, .freeBytes = 1024 - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insertBlank(PAGES_8MB);
        if (c.failing)
            twk::injectFault(twk::FaultKind::Allocation, 1, c.failing);
        if (c.freeBytes)
            twk::iopSetFreeMemory(c.freeBytes);
        EXPECT_EQ((CardOpStatus{999, 1, 1}), format(formatRequest(1)));
        EXPECT_EQ(1024u, calls(twk::CardCall::EraseBlock).size());
        EXPECT_EQ(0u, calls(twk::CardCall::ReadPage).size());
        EXPECT_EQ(0u, calls(twk::CardCall::WritePage).size());
        EXPECT_EQ(1u, iopCount("IOP: formatPS2 failed: no memory for the 1024-byte page buffer\n"))
            << twk::iopConsoleText();
    }
}

} // namespace
