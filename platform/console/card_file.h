// What a card file holds: its kind and geometry from its name and size, and blank contents.
//
// Pure functions over names, sizes and byte buffers; nothing here touches a
// file or the console, so the rules are tested without either.
//
// A ".ps2" file is a PS2 card as emulators and card tools keep it: page after
// page, each page's data bytes followed by its spare bytes (pageSize / 32 of
// them). Pages are 512 data bytes, blocks 16 pages, and the card flags 0x2B;
// the page count follows from the file size, which must be a whole, nonzero
// number of blocks. A blank PS2 card is erased: every byte 0xFF, spare bytes
// included.
//
// A ".mcr" file is a PSX card and a ".pda" file a PocketStation: 1024 frames of
// 128 bytes, exactly 131072 bytes. A blank one is all zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/memory_card.h"
#include "platform/console/cards.h"

namespace twk {

constexpr std::uint16_t spareSizeOf(std::uint16_t pageSize)
{
    return static_cast<std::uint16_t>(pageSize / PAGE_BYTES_PER_SPARE_BYTE);
}
constexpr std::uint16_t PS2_SPARE_SIZE = spareSizeOf(PS2_PAGE_SIZE);
constexpr std::uint32_t PS2_RAW_PAGE_SIZE = PS2_PAGE_SIZE + PS2_SPARE_SIZE;
constexpr std::uint32_t PS2_RAW_BLOCK_SIZE = PS2_RAW_PAGE_SIZE * PS2_PAGES_PER_BLOCK;

// The layout of one card file.
struct CardGeometry {
    CardKind kind = CardKind::PS2;
    std::uint16_t pageSize = 0;      // PS2: data bytes per page; PSX: frame size
    std::uint16_t spareSize = 0;     // PS2 spare bytes after each page's data; PSX: 0
    std::uint16_t pagesPerBlock = 0; // PS2 only
    std::uint32_t pageCount = 0;     // PS2 pages, or PSX frames
    std::uint8_t cardFlags = 0;      // PS2 only
    std::uint64_t fileSize = 0;

    std::uint32_t rawPageSize() const { return std::uint32_t{pageSize} + spareSize; }
    std::uint32_t blockCount() const { return pagesPerBlock ? pageCount / pagesPerBlock : 0; }
    // Where page (or frame) n begins in the file.
    std::uint64_t pageOffset(std::uint32_t page) const
    {
        return std::uint64_t{page} * rawPageSize();
    }
};

// The card kind that a file name's extension names (.ps2, .mcr, .pda, any
// case); false when it names none.
bool cardKindFromName(const std::string &path, CardKind *kind);

// Geometry of a card file of this name and size. False with *error
// ("card.ps2: 1000 bytes is not a whole number of 528-byte pages") when the
// name or the size cannot be a card.
bool cardGeometryFromFile(const std::string &path, std::uint64_t size, CardGeometry *geometry,
                          std::string *error);

// Geometry of a new blank card of this kind; pageCount counts PS2 pages and is
// ignored for PSX and PocketStation cards. False with *error when the count is
// not a whole, nonzero number of blocks.
bool blankCardGeometry(CardKind kind, std::uint32_t pageCount, CardGeometry *geometry,
                       std::string *error);

// The byte an erased page of a PS2 card reads as under these flags.
constexpr std::uint8_t erasedByte(std::uint8_t cardFlags)
{
    return (cardFlags & CARD_FLAG_ERASED_ZERO) ? 0x00 : 0xFF;
}

// The byte every position of a blank card file of this kind holds.
std::uint8_t blankFileByte(CardKind kind);

const char *cardKindName(CardKind kind);

} // namespace twk
