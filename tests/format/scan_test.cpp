// Bad-block scan over a fake card driver: retries, quick and full scans, the 32-entry list
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "iop/card_format/bad_blocks.h"
#include "iop/card_table.h"
#include "iop/op_frame.h"
#include "iop/page_io.h"
#include "platform/console/console.h"

namespace {

// Pages that fail a number of reads (INT32_MAX: never read).
std::map<uint32_t, int> failingReads;
std::vector<uint32_t> readsDone;

s32 fakeReadPage(s32, s32, u32 page, void *)
{
    readsDone.push_back(page);
    auto it = failingReads.find(page);
    if (it != failingReads.end() && it->second > 0) {
        it->second--;
        return -1;
    }
    return 0;
}

constexpr int NEVER = INT32_MAX;

class FormatScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = ReadPage;
        ReadPage = fakeReadPage;
        failingReads.clear();
        readsDone.clear();
        twk::clearConsoleText();
    }
    void TearDown() override { ReadPage = saved; }

    std::vector<uint32_t> scan(uint32_t pageCount, uint32_t pagesPerBlock, int quick)
    {
        uint32_t list[BAD_BLOCK_LIST_SIZE];
        for (auto &e : list)
            e = 0x12345678; // every entry must be written
        uint8_t buffer[512];
        scanBadBlocks(0, 0, buffer, list, pageCount, pagesPerBlock, quick);
        return std::vector<uint32_t>(list, list + BAD_BLOCK_LIST_SIZE);
    }
    CardReadPageFn saved;
};

std::vector<uint32_t> listOf(std::vector<uint32_t> blocks)
{
    blocks.resize(BAD_BLOCK_LIST_SIZE, BAD_BLOCK_NONE);
    return blocks;
}

TEST_F(FormatScan, FullAndQuickOn8MB)
{
    // A bad first page of block 3, a bad last page of block 9, a page of block
    // 20 that reads on the fifth try and one of block 21 that never does.
    struct Case {
        int quick;
        std::vector<uint32_t> listed;
        size_t reads;
    };
    // Full: every page of the 1021 good blocks, 4 failed tries of page 320,
    // 5 tries of page 48, pages 144-158 and 5 tries of 159, pages 336-339 and
    // 5 tries of 340.
    size_t full = 1021 * 16 + 4 + 5 + (15 + 5) + (4 + 5);
    // Quick: the first page of each block, with 4 more tries of pages 48 and 320.
    size_t quick = 1024 + 4 + 4;
    const Case cases[] = {
        {.quick = 0, .listed = {3, 9, 21}, .reads = full},
        {.quick = 1, .listed = {3}, .reads = quick},
    };
    for (const Case &c : cases) {
        SetUp();
        failingReads = {{48, NEVER}, {159, NEVER}, {320, 4}, {340, NEVER}};
        EXPECT_EQ(listOf(c.listed), scan(16384, 16, c.quick)) << "quick " << c.quick;
        EXPECT_EQ(c.reads, readsDone.size()) << "quick " << c.quick;
        std::string log = "IOP: Scanning for bad blocks...\n";
        for (uint32_t b : c.listed) {
            char line[40];
            snprintf(line, sizeof line, "Found bad block 0x%x\n", b);
            log += line;
        }
        EXPECT_EQ(log, twk::iopConsoleText());
        EXPECT_EQ(999u, opStatus.progress) << "after the last of 1024 blocks";
    }
}

TEST_F(FormatScan, PagesBehindTheLastWholeBlockAreNotRead)
{
    EXPECT_EQ(listOf({}), scan(16 * 3 + 7, 16, 0));
    EXPECT_EQ(48u, readsDone.size());
    EXPECT_EQ(47u, readsDone.back());
}

} // namespace
