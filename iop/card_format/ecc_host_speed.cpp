/* Host-speed form of the chunk ECC: the chunk as 64-bit words, two to a vector register */
#include "iop/card_format/ecc.h"

#if ECC_HOST_SPEED

#include <bit>
#include <cstring>

/*
 * Not IOP code: this form is for the PC the console stands in on, where it
 * gives calcEcc128's bytes several times faster, which a restore that writes
 * every page of a large card feels. It leans on what
 * the host has and the IOP lacks: 64-bit words, the compiler's vector type,
 * a multiply that gathers bits, a little-endian word order and full
 * unrolling. calcEcc128 is the form to read; ECC_HOST_SPEED (ecc.h) says
 * which of the two runs where, and ecc_test.cpp holds both to the same
 * bitwise reference.
 */

namespace {

constexpr u32 PARITY_ODD_SHIFT = std::countr_zero(ECC_TABLE_ODD + 0u); /* table bit 7 */

/* A chunk read as words: a byte's index is its word's number, then its lane
 * in the word. */
constexpr u32 ECC_WORDS = ECC_CHUNK_SIZE / sizeof(u64);
constexpr u32 ECC_LANE_INDEX_BITS = std::countr_zero(sizeof(u64));
constexpr u32 ECC_WORD_INDEX_BITS = std::countr_zero(ECC_WORDS);

/* Two adjacent words of a chunk side by side, so that one vector XOR of the
 * host sums both: a pair's number is its words' number without bit 0. */
typedef u64 WordPair __attribute__((vector_size(2 * sizeof(u64))));
constexpr u32 ECC_PAIRS = ECC_WORDS / 2;
constexpr u32 ECC_PAIR_INDEX_BITS = ECC_WORD_INDEX_BITS - 1;

/* The byte lanes' parities of a word are gathered into one byte: bit 0 of
 * each lane (LANE_LOW_BITS) moves to bit `lane` of the top byte. Lanes are
 * read in memory order, which is the word's byte order on a little-endian
 * host. */
constexpr u64 LANE_LOW_BITS = 0x0101010101010101ull;
constexpr u64 LANE_GATHER = 0x0102040810204080ull;
constexpr u32 LANE_GATHER_SHIFT = 56;
/* A table entry's bits 4-6: the parities of the bits whose index has bit 0, 1
 * or 2 set - for a byte of lane parities, the line parities of the lane index. */
constexpr u32 TABLE_INDEX_PARITY_SHIFT = 4;
constexpr u8 TABLE_INDEX_PARITY_MASK = 0x07;
static_assert(std::endian::native == std::endian::little,
              "lanes are gathered in a little-endian word's byte order");

constexpr bool gathersEveryLanePattern()
{
    for (u32 pattern = 0; pattern < 256; pattern++) {
        u64 lanes = 0;
        for (u32 lane = 0; lane < sizeof(u64); lane++)
            if (pattern >> lane & 1u)
                lanes |= 1ull << (8 * lane);
        if ((lanes * LANE_GATHER) >> LANE_GATHER_SHIFT != pattern)
            return false;
    }
    return true;
}
static_assert(gathersEveryLanePattern());
static_assert(ECC_LANE_INDEX_BITS + ECC_WORD_INDEX_BITS == std::bit_width(ECC_LINE_BITS + 0u));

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
 * Word-parallel: the chunk is read as 64-bit words, two at a time. The XOR of
 * all its words, folded to one byte, has the chunk's column parities; the
 * parities of its byte lanes give the line parities of the three low index
 * bits. The XOR of the words whose word number has bit k set gives the line
 * parity of index bit 3 + k: for bit 0 the pairs' second words, for bit 1 + k
 * the pairs whose pair number has bit k set. Every parity is read from the
 * table, so the cost does not depend on the data. A line parity of the
 * cleared bits is the chunk's parity minus that of the set bits.
 */
void calcEcc128HostSpeed(const u8 *chunk, u8 *ecc)
{
    WordPair pairs[ECC_PAIRS];
    memcpy(pairs, chunk, sizeof pairs);
    WordPair pairSum = {};
    WordPair pairsWithBit[ECC_PAIR_INDEX_BITS] = {};
    /* Unrolled, every pair's share is fixed at compile time and the sums
     * stay in registers. */
#pragma GCC unroll 8
    for (u32 p = 0; p < ECC_PAIRS; p++) {
        pairSum ^= pairs[p];
        for (u32 k = 0; k < ECC_PAIR_INDEX_BITS; k++)
            if (p >> k & 1u)
                pairsWithBit[k] ^= pairs[p];
    }
    u64 all = pairSum[0] ^ pairSum[1];
    u64 wordsWithBit[ECC_WORD_INDEX_BITS];
    wordsWithBit[0] = pairSum[1];
    for (u32 k = 0; k < ECC_PAIR_INDEX_BITS; k++)
        wordsWithBit[k + 1] = pairsWithBit[k][0] ^ pairsWithBit[k][1];

    /* Each lane's parity in its bit 0, then all eight gathered in a byte. */
    u64 lanes = all;
    lanes ^= lanes >> 4;
    lanes ^= lanes >> 2;
    lanes ^= lanes >> 1;
    u8 laneParities = (u8)(((lanes & LANE_LOW_BITS) * LANE_GATHER) >> LANE_GATHER_SHIFT);
    u8 lineSet = (u8)(eccParityTable[laneParities] >> TABLE_INDEX_PARITY_SHIFT &
                      TABLE_INDEX_PARITY_MASK);
    for (u32 k = 0; k < ECC_WORD_INDEX_BITS; k++)
        lineSet |= (u8)(parityOfWord(wordsWithBit[k]) << (ECC_LANE_INDEX_BITS + k));

    u8 t = eccParityTable[foldToByte(all)];
    u8 chunkOdd = (u8)(t >> PARITY_ODD_SHIFT);
    u8 lineClear = (u8)(lineSet ^ (u8)(-chunkOdd & ECC_LINE_BITS));
    ecc[0] = (u8)(~t & ECC_COLUMN_BITS);
    ecc[1] = (u8)(~lineClear & ECC_LINE_BITS);
    ecc[2] = (u8)(~lineSet & ECC_LINE_BITS);
}

#endif /* ECC_HOST_SPEED */
