// Hamming ECC of a 128-byte chunk computed bit by bit from its definition: the one reference the card code is checked against
#pragma once

#include <cstddef>
#include <cstdint>

namespace twk::test {

// The code's own definition: independent of the card code's names on purpose.
constexpr size_t REFERENCE_CHUNK_BYTES = 128;
constexpr size_t REFERENCE_ECC_BYTES = 3;

// Byte 0: the six column parities (bits of every byte selected by 0x55, 0x33,
// 0x0F in bits 0-2 and by 0xAA, 0xCC, 0xF0 in bits 4-6), inverted. Bytes 1 and
// 2: for each of the 7 bits m of a byte index, the parity of all bits in bytes
// whose index has bit m clear (byte 1) or set (byte 2), inverted.
inline void referenceEcc(const uint8_t *chunk, uint8_t *ecc)
{
    // Bit m of lineSet (lineClear) is the parity of the set bits in bytes
    // whose index has bit m set (clear): each set bit flips the bits of its
    // byte's index (of the index's complement).
    int column[8] = {};
    int lineClear = 0;
    int lineSet = 0;
    for (int i = 0; i < int(REFERENCE_CHUNK_BYTES); i++) {
        for (int k = 0; k < 8; k++) {
            int bit = (chunk[i] >> k) & 1;
            column[k] ^= bit;
            lineSet ^= bit * i;
            lineClear ^= bit * (~i & 0x7F);
        }
    }
    const uint8_t masks[6] = {0x55, 0x33, 0x0F, 0xAA, 0xCC, 0xF0};
    const int positions[6] = {0, 1, 2, 4, 5, 6};
    uint8_t cp = 0;
    for (int n = 0; n < 6; n++) {
        int p = 0;
        for (int k = 0; k < 8; k++)
            if ((masks[n] >> k) & 1)
                p ^= column[k];
        cp |= (uint8_t)(p << positions[n]);
    }
    uint8_t lp0 = (uint8_t)lineClear, lp1 = (uint8_t)lineSet;
    ecc[0] = (uint8_t)(~cp & 0x77);
    ecc[1] = (uint8_t)(~lp0 & 0x7F);
    ecc[2] = (uint8_t)(~lp1 & 0x7F);
}

// A page's ECC bytes as its spare area holds them: REFERENCE_ECC_BYTES for
// each REFERENCE_CHUNK_BYTES-byte chunk, in order.
inline void referencePageEcc(const uint8_t *page, size_t pageSize, uint8_t *ecc)
{
    for (size_t chunk = 0; chunk < pageSize / REFERENCE_CHUNK_BYTES; chunk++)
        referenceEcc(page + chunk * REFERENCE_CHUNK_BYTES, ecc + chunk * REFERENCE_ECC_BYTES);
}

} // namespace twk::test
