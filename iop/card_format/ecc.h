/* The Hamming ECC of a PS2 page's spare area, computed over buffers */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Spare area of a PS2 card page: ECC_SPARE_SIZE bytes (the card stores
 * pageSize / 32 of them: 16 for 512-byte pages). It carries ECC_BYTES_PER_CHUNK
 * ECC bytes for every ECC_CHUNK_SIZE-byte chunk of the page: chunks 0-3 in
 * bytes 0-11, then four zero bytes; pages larger than 512 bytes carry chunks
 * 4-7 in bytes 16-27, then four zero bytes.
 *
 * The ECC of a chunk is a Hamming code over its 1024 bits:
 * - byte 0: six column parities, inverted. Bits 0, 1, 2 are the parities of
 *   the bits selected by 0x55, 0x33, 0x0F in every byte of the chunk; bits 4,
 *   5, 6 those of the complementary masks 0xAA, 0xCC, 0xF0. Bits 3 and 7 are 0.
 * - bytes 1 and 2: seven line parities each, inverted. Byte 2 is the XOR of
 *   the indices of the bytes that hold an odd number of 1 bits, byte 1 the XOR
 *   of the complements of those indices.
 * An all-0x00 or all-0xFF chunk therefore has the ECC 77 7F 7F.
 */

#define ECC_CHUNK_SIZE 128
#define ECC_BYTES_PER_CHUNK 3
#define ECC_SPARE_SIZE 32

#define ECC_COLUMN_BITS 0x77 /* the six column parities of byte 0 */
#define ECC_LINE_BITS 0x7F   /* a line parity for each of a byte index's seven bits */

/* Column parities of byte b in bits 0-2 and 4-6, and the parity of the whole
 * byte in bit 7 (ECC_TABLE_ODD): one lookup per byte of a chunk. */
extern const u8 eccParityTable[256];
#define ECC_TABLE_ODD 0x80

/*
 * ECC_HOST_SPEED: which form of the chunk ECC eccOfPage runs, chosen here and
 * nowhere else. 1: calcEcc128HostSpeed, where it can be built (GCC or Clang
 * for a little-endian 64-bit processor: the PC the console stands in on, so
 * every build of this tree); 0: calcEcc128, everywhere else (the IOP, a
 * 32-bit MIPS). A build may set it (-DECC_HOST_SPEED=0 runs the plain form on
 * the PC too). Both forms give the same bytes.
 */
#ifndef ECC_HOST_SPEED
#if defined(__GNUC__) && __SIZEOF_POINTER__ == 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ECC_HOST_SPEED 1
#else
#define ECC_HOST_SPEED 0
#endif
#endif

/* The three ECC bytes of one ECC_CHUNK_SIZE-byte chunk, a byte at a time:
 * the plain form, the one to read, run where ECC_HOST_SPEED is 0. */
void calcEcc128(const u8 *chunk, u8 *ecc);

#if ECC_HOST_SPEED
/* Host-speed form of calcEcc128 (ecc_host_speed.cpp): the same three bytes
 * from the chunk read as 64-bit words, two to a vector register, several
 * times faster on the PC; run where ECC_HOST_SPEED is 1. Tests hold both
 * forms to the same bitwise reference. */
void calcEcc128HostSpeed(const u8 *chunk, u8 *ecc);
#endif

/* Fills the spare area of a page of pageSize bytes with the form that
 * ECC_HOST_SPEED chooses: the first 512 bytes of page always, the next 512
 * as well when pageSize is larger (page then holds 1024 bytes). Up to 512
 * bytes the upper half of spare keeps what it held. */
void eccOfPage(const u8 *page, u32 pageSize, u8 spare[ECC_SPARE_SIZE]);

} /* extern "C" */
