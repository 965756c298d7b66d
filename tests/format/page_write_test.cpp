// Page writes with ECC and block erases over a fake card driver: the spare handed over, erase before write, failures
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "iop/card_table.h"
#include "iop/page_io.h"
#include "platform/console/console.h"
#include "tests/support/ecc_reference.h"

namespace {

// A fake card driver that records what the ECC routines hand it.
struct DriverCall {
    char kind; // 'W' write, 'E' erase
    uint32_t index;
    uint8_t spare[ECC_SPARE_SIZE];
};
std::vector<DriverCall> calls;
int32_t writeResult = 0;
int32_t eraseResult = 0;

s32 fakeWritePage(s32, s32, u32 page, const void *, const void *spare)
{
    DriverCall c{'W', page, {}};
    memcpy(c.spare, spare, ECC_SPARE_SIZE);
    calls.push_back(c);
    return writeResult;
}

s32 fakeEraseBlock(s32, s32, u32 block, void *)
{
    calls.push_back({'E', block, {}});
    return eraseResult;
}

class FormatEccWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedWrite = WritePage;
        savedErase = EraseBlock;
        WritePage = fakeWritePage;
        EraseBlock = fakeEraseBlock;
        calls.clear();
        writeResult = 0;
        eraseResult = 0;
        twk::clearConsoleText();
    }
    void TearDown() override
    {
        WritePage = savedWrite;
        EraseBlock = savedErase;
    }
    CardWritePageFn savedWrite;
    CardEraseBlockFn savedErase;
};

std::vector<uint8_t> spareOf(const uint8_t *spare)
{
    return std::vector<uint8_t>(spare, spare + ECC_SPARE_SIZE);
}

TEST_F(FormatEccWrites, SpareLayoutOfLargeThenSmallPage)
{
    std::mt19937 rng(7);
    uint8_t big[1024], small[512];
    for (auto &b : big)
        b = (uint8_t)rng();
    for (auto &b : small)
        b = (uint8_t)rng();

    ASSERT_EQ(0, writePageEcc(0, 0, 3, big, 16, 1024));
    uint8_t want[32] = {};
    twk::test::referencePageEcc(big, 4 * twk::test::REFERENCE_CHUNK_BYTES, want);
    twk::test::referencePageEcc(big + 512, 4 * twk::test::REFERENCE_CHUNK_BYTES, want + 16);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(spareOf(want), spareOf(calls[0].spare));

    // A 512-byte page rewrites bytes 0-15 only: 16-31 keep the large page's ECC.
    ASSERT_EQ(0, writePageEcc(0, 0, 4, small, 16, 512));
    twk::test::referencePageEcc(small, 4 * twk::test::REFERENCE_CHUNK_BYTES, want);
    memset(want + 12, 0, 4);
    EXPECT_EQ(spareOf(want), spareOf(calls[1].spare));
    EXPECT_EQ(spareOf(want), spareOf(eccBuf));
}

TEST_F(FormatEccWrites, EraseComesFirstOnlyAtBlockStarts)
{
    uint8_t page[512] = {};
    for (uint32_t p : {0u, 16u, 17u, 32u, 47u})
        writePageEccErase(1, 0, p, page, 16, 512);
    eraseBlockOfPage(1, 0, 31, 16);
    std::string seen;
    for (const auto &c : calls)
        seen += c.kind + std::to_string(c.index) + " ";
    EXPECT_EQ("E0 W0 E1 W16 W17 E2 W32 W47 E1 ", seen);
}

TEST_F(FormatEccWrites, FailuresAreLoggedAndReturned)
{
    uint8_t page[512] = {};
    writeResult = -1;
    EXPECT_EQ(-1, writePageEcc(0, 0, 82, page, 16, 512));
    EXPECT_EQ("WritePage 82 failed with -1\n", twk::iopConsoleText());

    // A failed erase is logged; the page is written all the same and the
    // erase's failure is the result, unless the write failed too.
    twk::clearConsoleText();
    calls.clear();
    writeResult = 0;
    eraseResult = -5;
    EXPECT_EQ(-5, writePageEccErase(0, 0, 32, page, 16, 512));
    EXPECT_EQ("IOP: EraseBlock 2 failed with -5\n", twk::iopConsoleText());
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ('W', calls[1].kind);
    EXPECT_EQ(-5, eraseBlockOfPage(0, 0, 33, 16));
    writeResult = -1;
    EXPECT_EQ(-1, writePageEccErase(0, 0, 48, page, 16, 512));
}

} // namespace
