/* The PS2 image's info file, and the kinds of PSX image told apart by their first bytes */
#include "iop/card_format/image_files.h"

#include <bit>
#include <cstring>

// The header is written straight from memory, so its u16 and u32 fields land in the file
// little-endian only because the host is.
static_assert(std::endian::native == std::endian::little,
              "the info file is written straight from memory as little-endian");
// sizeof of a string literal counts its closing NUL, so minus one gives the four magic bytes that
// are copied without a terminator.
static_assert(sizeof(IMAGE_INFO_MAGIC) - 1 == IMAGE_INFO_MAGIC_SIZE);

void fillImageInfo(ImageInfoHeader *info, u32 pageSize, u32 pagesPerBlock, u32 pageCount,
                   u32 cardFlags)
{
    memcpy(info->magic, IMAGE_INFO_MAGIC, IMAGE_INFO_MAGIC_SIZE);
    info->pageSize = (u16)pageSize;
    info->pagesPerBlock = (u16)pagesPerBlock;
    info->pageCount = pageCount;
    // The cast keeps only the low byte of cardFlags and leaves the field's upper 24 bits zero.
    info->cardFlags = (u8)cardFlags;
}

/* Header lengths of the foreign image kinds. */
#define GME_HEADER_SIZE 0xF40 /* DexDrive */
#define VGS_HEADER_SIZE 0x40  /* VGS memory file */
#define PSV_HEADER_SIZE 0x100 /* PSMag */

// Expands to a marker's text and its length without the NUL, so "MC" fills marker and markerLength
// with "MC", 2.
#define IMAGE_MARKER(text) text, sizeof(text) - 1

/* Tried in this order; the last matches any file. */
static constexpr PsxImageKind imageKinds[] = {
    {IMAGE_MARKER("MC"), "IOP: RAW formatted image detected\n", "RAW", 0},
    {IMAGE_MARKER("123-456-STD"), "IOP: DexDrive (GME) image detected\n", "GME", GME_HEADER_SIZE},
    {IMAGE_MARKER("VgsM"), "IOP: VGS (MEM) image detected\n", "VGS", VGS_HEADER_SIZE},
    {IMAGE_MARKER("PSV"), "IOP: PSMag (PSX) image detected\n", "PSV", PSV_HEADER_SIZE},
    {nullptr, 0, "IOP: Unformatted or unknown image detected\n", nullptr, 0},
};
#define IMAGE_KIND_COUNT (sizeof(imageKinds) / sizeof(imageKinds[0]))

// Runs at compile time: the assert below fails the build if a marker longer than 11 bytes is
// added.
static constexpr u32 longestMarker()
{
    u32 longest = 0;
    for (const PsxImageKind &kind : imageKinds)
        longest = kind.markerLength > longest ? kind.markerLength : longest;
    return longest;
}
static_assert(longestMarker() == PSX_IMAGE_MARKER_MAX);

const PsxImageKind *psxImageKindOf(const u8 *start, u32 length)
{
    for (u32 i = 0; i < IMAGE_KIND_COUNT; i++) {
        const PsxImageKind *kind = &imageKinds[i];
        if (!kind->marker ||
            (kind->markerLength <= length && memcmp(start, kind->marker, kind->markerLength) == 0))
            return kind;
    }
    return &imageKinds[IMAGE_KIND_COUNT - 1];
}

s32 psxImageHoldsCard(const PsxImageKind *kind, u64 fileBytes, u32 frameSize, u32 frameCount)
{
    // Widened before multiplying, so the product cannot wrap: 128 frames of 1024 bytes give
    // 131072.
    u64 cardBytes = (u64)frameSize * frameCount;
    if (!kind->name)
        return fileBytes == cardBytes;
    // A GME file needs at least 0xF40 + 131072 = 134976 bytes; longer files also pass.
    return fileBytes >= kind->dataOffset + cardBytes;
}
