// ECC of a chunk, the spare area of page writes and the erase-before-write rule, over a fake driver
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "iop/engine.h"
#include "platform/console/console.h"
#include "tests/format/ecc_reference.h"

namespace {

std::string hex(const uint8_t *bytes, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02X ", bytes[i]);
        s += b;
    }
    return s;
}

struct EccCase {
    const char *name;
    std::vector<std::pair<int, uint8_t>> bytes; // index, value; the rest of the chunk is `fill`
    uint8_t fill;
    uint8_t expected[3];
};

TEST(FormatEcc, KnownChunks)
{
    std::vector<std::pair<int, uint8_t>> ascending;
    for (int i = 0; i < 128; i++)
        ascending.push_back({i, (uint8_t)i});
    const EccCase cases[] = {
        {"all 0x00", {}, 0x00, {0x77, 0x7F, 0x7F}},
        {"all 0xFF", {}, 0xFF, {0x77, 0x7F, 0x7F}},
        {"byte 0 is 0x01", {{0, 0x01}}, 0x00, {0x70, 0x00, 0x7F}},
        {"byte 5 is 0x80", {{5, 0x80}}, 0x00, {0x07, 0x05, 0x7A}},
        {"0x00 to 0x7F", ascending, 0x00, {0x77, 0x7F, 0x7F}},
    };
    for (const EccCase &c : cases) {
        uint8_t chunk[128];
        memset(chunk, c.fill, sizeof chunk);
        for (auto [i, v] : c.bytes)
            chunk[i] = v;
        uint8_t ecc[3] = {};
        calcEcc128(chunk, ecc);
        EXPECT_EQ(0, memcmp(ecc, c.expected, 3))
            << c.name << ": got " << hex(ecc, 3) << "expected " << hex(c.expected, 3);
    }
}

TEST(FormatEcc, ParityTableStartsAsDefined)
{
    const uint8_t first[] = {0x00, 0x87, 0x96, 0x11, 0xA5, 0x22, 0x33, 0xB4};
    EXPECT_EQ(0, memcmp(eccParityTable, first, sizeof first)) << hex(eccParityTable, 8);
    EXPECT_EQ(0x00, eccParityTable[0xFF]);
}

// Every single-bit chunk, then millions of random chunks (every byte, or a
// few bits set), against the bit-by-bit Hamming reference.
TEST(FormatEcc, MatchesBitwiseReference)
{
    auto check = [](const uint8_t *c) {
        uint8_t got[3], want[3];
        calcEcc128(c, got);
        twktest::referenceEcc128(c, want);
        if (memcmp(got, want, 3) == 0)
            return true;
        ADD_FAILURE() << "chunk " << hex(c, 128) << "\ngot " << hex(got, 3) << "want "
                      << hex(want, 3);
        return false;
    };
    for (int bit = 0; bit < 1024; bit++) {
        uint8_t c[128] = {};
        c[bit / 8] = (uint8_t)(1u << (bit % 8));
        ASSERT_TRUE(check(c));
    }
    constexpr int RANDOM_CHUNKS = 2'000'000;
    std::mt19937_64 rng(1234);
    for (int n = 0; n < RANDOM_CHUNKS; n++) {
        uint8_t c[128];
        if (n % 2 == 0) {
            for (int w = 0; w < 128; w += 8) {
                uint64_t v = rng();
                memcpy(c + w, &v, 8);
            }
        } else {
            memset(c, n % 4 == 1 ? 0x00 : 0xFF, sizeof c);
            for (uint64_t flips = rng() % 4 + 1, f = 0; f < flips; f++) {
                uint64_t bit = rng() % 1024;
                c[bit / 8] ^= (uint8_t)(1u << (bit % 8));
            }
        }
        ASSERT_TRUE(check(c));
    }
}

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

void eccOfPage(const uint8_t *page, size_t chunks, uint8_t *out)
{
    for (size_t c = 0; c < chunks; c++)
        twktest::referenceEcc128(page + 128 * c, out + 3 * c);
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
    eccOfPage(big, 4, want);
    eccOfPage(big + 512, 4, want + 16);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0, memcmp(calls[0].spare, want, 32))
        << "got  " << hex(calls[0].spare, 32) << "\nwant " << hex(want, 32);

    // A 512-byte page rewrites bytes 0-15 only: 16-31 keep the large page's ECC.
    ASSERT_EQ(0, writePageEcc(0, 0, 4, small, 16, 512));
    eccOfPage(small, 4, want);
    memset(want + 12, 0, 4);
    EXPECT_EQ(0, memcmp(calls[1].spare, want, 32))
        << "got  " << hex(calls[1].spare, 32) << "\nwant " << hex(want, 32);
    EXPECT_EQ(0, memcmp(eccBuf, want, 32));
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
