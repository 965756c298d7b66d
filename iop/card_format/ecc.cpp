/* The Hamming ECC of a page's spare area: a table lookup per byte of a chunk */
#include "iop/card_format/ecc.h"

#include <cstring>

namespace {

constexpr u32 ECC_CHUNKS_PER_HALF = 4;                                   /* per 512 bytes */
constexpr u32 ECC_HALF_PAGE = ECC_CHUNK_SIZE * ECC_CHUNKS_PER_HALF;      /* 512 */
constexpr u32 ECC_HALF_SPARE = ECC_SPARE_SIZE / 2;                       /* 16 spare bytes */
constexpr u32 ECC_HALF_USED = ECC_BYTES_PER_CHUNK * ECC_CHUNKS_PER_HALF; /* 12 */

static_assert(ECC_HALF_USED <= ECC_HALF_SPARE);
/* A byte index of a chunk has as many bits as a line-parity byte. */
static_assert(ECC_CHUNK_SIZE - 1 == ECC_LINE_BITS);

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
static_assert((parityEntry(0x01) & ECC_TABLE_ODD) && !(parityEntry(0x03) & ECC_TABLE_ODD));

/* The chunk ECC that ECC_HOST_SPEED chooses. */
#if ECC_HOST_SPEED
void (*const eccOfChunk)(const u8 *chunk, u8 *ecc) = calcEcc128HostSpeed;
#else
void (*const eccOfChunk)(const u8 *chunk, u8 *ecc) = calcEcc128;
#endif

/* Writes the ECC of the four chunks of 512 page bytes into 12 spare bytes and
 * zeroes the 4 bytes behind them. */
void eccOfHalfPage(const u8 *data, u8 *spare)
{
    for (u32 chunk = 0; chunk < ECC_CHUNKS_PER_HALF; chunk++)
        eccOfChunk(data + chunk * ECC_CHUNK_SIZE, spare + chunk * ECC_BYTES_PER_CHUNK);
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

/*
 * The XOR of the table entries of all bytes holds the chunk's column
 * parities, and in bit 7 its parity. A byte with an odd number of 1 bits
 * flips the line parities of the index bits it has set (its index) and of
 * those it has clear (the index's complement): lineSet is the XOR of the
 * indices of the odd bytes, and lineClear is lineSet with every bit flipped
 * once for each odd byte, so all of them when the chunk's parity is odd.
 */
void calcEcc128(const u8 *chunk, u8 *ecc)
{
    u8 columns = 0;
    u8 lineSet = 0;
    for (u32 i = 0; i < ECC_CHUNK_SIZE; i++) {
        u8 entry = eccParityTable[chunk[i]];
        columns ^= entry;
        if (entry & ECC_TABLE_ODD)
            lineSet ^= (u8)i;
    }
    u8 lineClear = (columns & ECC_TABLE_ODD) ? (u8)(lineSet ^ ECC_LINE_BITS) : lineSet;
    ecc[0] = (u8)(~columns & ECC_COLUMN_BITS);
    ecc[1] = (u8)(~lineClear & ECC_LINE_BITS);
    ecc[2] = (u8)(~lineSet & ECC_LINE_BITS);
}

void eccOfPage(const u8 *page, u32 pageSize, u8 spare[ECC_SPARE_SIZE])
{
    eccOfHalfPage(page, spare);
    if (pageSize > ECC_HALF_PAGE)
        eccOfHalfPage(page + ECC_HALF_PAGE, spare + ECC_HALF_SPARE);
}
