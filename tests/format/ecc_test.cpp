// ECC of a chunk and the spare area of a page, against the bit-by-bit reference
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "iop/card_format/ecc.h"
#include "tests/support/ecc_reference.h"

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

// The chunk ECC's forms this build has (the plain one always, the host-speed
// one where ECC_HOST_SPEED picks it): every chunk check holds each.
struct EccForm {
    const char *name;
    void (*calc)(const uint8_t *chunk, uint8_t *ecc);
};
const EccForm eccForms[] = {
    {.name = "plain", .calc = calcEcc128},
#if ECC_HOST_SPEED
    {.name = "host-speed form", .calc = calcEcc128HostSpeed},
#endif
};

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
        {.name = "all 0x00", .bytes = {}, .fill = 0x00, .expected = {0x77, 0x7F, 0x7F}},
        {.name = "all 0xFF", .bytes = {}, .fill = 0xFF, .expected = {0x77, 0x7F, 0x7F}},
        {.name = "byte 0 is 0x01", .bytes = {{0, 0x01}}, .fill = 0x00,
         .expected = {0x70, 0x00, 0x7F}},
        {.name = "byte 5 is 0x80", .bytes = {{5, 0x80}}, .fill = 0x00,
         .expected = {0x07, 0x05, 0x7A}},
        {.name = "0x00 to 0x7F", .bytes = ascending, .fill = 0x00, .expected = {0x77, 0x7F, 0x7F}},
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
// few bits set), against the bit-by-bit Hamming reference: both forms.
TEST(FormatEcc, MatchesBitwiseReference)
{
    auto check = [](const uint8_t *c) {
        uint8_t want[3];
        twk::test::referenceEcc(c, want);
        for (const EccForm &form : eccForms) {
            uint8_t got[3];
            form.calc(c, got);
            if (memcmp(got, want, 3) != 0) {
                ADD_FAILURE() << form.name << ": chunk " << hex(c, 128) << "\ngot " << hex(got, 3)
                              << "want " << hex(want, 3);
                return false;
            }
        }
        return true;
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

// The spare area of a page: three ECC bytes per chunk, four zero bytes behind
// each half; a page of 512 bytes or less leaves the upper half as it was.
TEST(FormatEcc, SpareOfSmallAndLargePages)
{
    std::mt19937 rng(11);
    uint8_t page[1024];
    for (auto &b : page)
        b = (uint8_t)rng();
    auto expected = [&](uint32_t pageSize) {
        std::vector<uint8_t> spare(ECC_SPARE_SIZE, 0xEE);
        for (uint32_t half = 0; half * 512 < pageSize; half++) {
            for (uint32_t c = 0; c < 4; c++)
                twk::test::referenceEcc(page + 512 * half + 128 * c, &spare[16 * half + 3 * c]);
            std::fill(spare.begin() + 16 * half + 12, spare.begin() + 16 * half + 16, 0);
        }
        return spare;
    };
    for (uint32_t pageSize : {1024u, 512u, 128u}) {
        std::vector<uint8_t> spare(ECC_SPARE_SIZE, 0xEE);
        eccOfPage(page, pageSize, spare.data());
        EXPECT_EQ(expected(pageSize), spare) << pageSize << "-byte page";
    }
}

} // namespace
