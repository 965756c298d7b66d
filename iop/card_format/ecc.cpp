/* The Hamming ECC of a page's spare area: a table lookup per byte, word-parallel over a chunk */
#include "iop/card_format/ecc.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr u32 ECC_CHUNKS_PER_HALF = 4;                                   /* per 512 bytes */
constexpr u32 ECC_HALF_PAGE = ECC_CHUNK_SIZE * ECC_CHUNKS_PER_HALF;      /* 512 */
constexpr u32 ECC_HALF_SPARE = ECC_SPARE_SIZE / 2;                       /* 16 spare bytes */
constexpr u32 ECC_HALF_USED = ECC_BYTES_PER_CHUNK * ECC_CHUNKS_PER_HALF; /* 12 */

constexpr u8 ECC_COLUMN_MASK = 0x77; /* the six column-parity bits of byte 0 */
constexpr u8 ECC_LINE_MASK = 0x7F;   /* seven line-parity bits: 128 = 2^7 byte indices */
constexpr u32 PARITY_ODD_SHIFT = 7;  /* table bit 7: the byte has odd parity */

/* A chunk read as words: a byte's index is its word's number, then its lane
 * in the word. */
constexpr u32 ECC_WORDS = ECC_CHUNK_SIZE / sizeof(u64);
constexpr u32 ECC_LANE_INDEX_BITS = std::countr_zero(sizeof(u64));
constexpr u32 ECC_WORD_INDEX_BITS = std::countr_zero(ECC_WORDS);

/* The word whose byte lanes are 0xFF where the lane's index has bit m set, in
 * the byte order words are read in. */
constexpr u64 lanesWithIndexBit(u32 m)
{
    std::array<u8, sizeof(u64)> lanes{};
    for (u32 lane = 0; lane < lanes.size(); lane++)
        lanes[lane] = (lane >> m & 1u) ? 0xFF : 0x00;
    return std::bit_cast<u64>(lanes);
}

static_assert(ECC_HALF_USED <= ECC_HALF_SPARE);
static_assert(ECC_CHUNK_SIZE - 1 == ECC_LINE_MASK);
static_assert(ECC_LANE_INDEX_BITS + ECC_WORD_INDEX_BITS == std::bit_width(ECC_LINE_MASK + 0u));

constexpr u8 parityOf(u32 x)
{
    u8 p = 0;
    for (; x != 0; x >>= 1)
        p ^= (u8)(x & 1u);
    return p;
}

/* One table entry: the column parities of byte b in bits 0-2 and 4-6, and
 * the parity of the whole byte in bit 7. */
constexpr u8 parityEntry(u32 b)
{
    return (u8)(parityOf(b & 0x55u) << 0 | parityOf(b & 0x33u) << 1 |
                parityOf(b & 0x0Fu) << 2 | parityOf(b & 0xAAu) << 4 |
                parityOf(b & 0xCCu) << 5 | parityOf(b & 0xF0u) << 6 | parityOf(b) << 7);
}

static_assert(parityEntry(0x00) == 0x00 && parityEntry(0x01) == 0x87 &&
              parityEntry(0x02) == 0x96 && parityEntry(0x03) == 0x11 &&
              parityEntry(0x04) == 0xA5 && parityEntry(0x05) == 0x22 &&
              parityEntry(0x06) == 0x33 && parityEntry(0x07) == 0xB4 &&
              parityEntry(0xFF) == 0x00);

/* Writes the ECC of the four chunks of 512 page bytes into 12 spare bytes and
 * zeroes the 4 bytes behind them. */
void eccOfHalfPage(const u8 *data, u8 *spare)
{
    for (u32 chunk = 0; chunk < ECC_CHUNKS_PER_HALF; chunk++)
        calcEcc128(data + chunk * ECC_CHUNK_SIZE, spare + chunk * ECC_BYTES_PER_CHUNK);
    memset(spare + ECC_HALF_USED, 0, ECC_HALF_SPARE - ECC_HALF_USED);
}

} // namespace

#define PARITY_ROW4(b) parityEntry(b), parityEntry(b + 1), parityEntry(b + 2), parityEntry(b + 3)
#define PARITY_ROW16(b) PARITY_ROW4(b), PARITY_ROW4(b + 4), PARITY_ROW4(b + 8), PARITY_ROW4(b + 12)
#define PARITY_ROW64(b) PARITY_ROW16(b), PARITY_ROW16(b + 16), PARITY_ROW16(b + 32), PARITY_ROW16(b + 48)

/* Column parities and byte parity of every byte value, so that the ECC costs
 * one lookup per byte. Built at compile time from parityEntry. */
const u8 eccParityTable[256] = {PARITY_ROW64(0), PARITY_ROW64(64), PARITY_ROW64(128),
                                PARITY_ROW64(192)};

#undef PARITY_ROW64
#undef PARITY_ROW16
#undef PARITY_ROW4

namespace {

/* Folds a word's bytes together: the result has the parity of every bit
 * position across the word's bytes. */
u8 foldToByte(u64 x)
{
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    return (u8)x;
}

u8 parityOfWord(u64 x) { return (u8)(eccParityTable[foldToByte(x)] >> PARITY_ODD_SHIFT); }

} // namespace

/*
 * Word-parallel: the chunk is read as 64-bit words. The XOR of all its words,
 * folded to one byte, has the chunk's column parities; its byte lanes give the
 * line parities of the three low index bits. The XOR of the words whose word
 * number has bit k set gives the line parity of index bit 3 + k. Every
 * parity is read from the table, so the cost does not depend on the data.
 * A line parity of the cleared bits is the chunk's parity minus that of the
 * set bits.
 */
void calcEcc128(const u8 *chunk, u8 *ecc)
{
    u64 all = 0;
    u64 wordsWithBit[ECC_WORD_INDEX_BITS] = {};
    /* Unrolled, every word's share is fixed at compile time and the sums
     * stay in registers. */
#pragma GCC unroll 16
    for (u32 w = 0; w < ECC_WORDS; w++) {
        u64 word;
        memcpy(&word, chunk + w * sizeof word, sizeof word);
        all ^= word;
        for (u32 k = 0; k < ECC_WORD_INDEX_BITS; k++)
            if (w >> k & 1u)
                wordsWithBit[k] ^= word;
    }
    u8 lineSet = 0;
    for (u32 m = 0; m < ECC_LANE_INDEX_BITS; m++)
        lineSet |= (u8)(parityOfWord(all & lanesWithIndexBit(m)) << m);
    for (u32 k = 0; k < ECC_WORD_INDEX_BITS; k++)
        lineSet |= (u8)(parityOfWord(wordsWithBit[k]) << (ECC_LANE_INDEX_BITS + k));

    u8 t = eccParityTable[foldToByte(all)];
    u8 chunkOdd = (u8)(t >> PARITY_ODD_SHIFT);
    u8 lineClear = (u8)(lineSet ^ (u8)(-chunkOdd & ECC_LINE_MASK));
    ecc[0] = (u8)(~t & ECC_COLUMN_MASK);
    ecc[1] = (u8)(~lineClear & ECC_LINE_MASK);
    ecc[2] = (u8)(~lineSet & ECC_LINE_MASK);
}

void eccOfPage(const u8 *page, u32 pageSize, u8 spare[ECC_SPARE_SIZE])
{
    eccOfHalfPage(page, spare);
    if (pageSize > ECC_HALF_PAGE)
        eccOfHalfPage(page + ECC_HALF_PAGE, spare + ECC_HALF_SPARE);
}
