// Fuzz target: the card-file geometry rules (name and size to kind, pages, blocks and flags) over arbitrary sizes.
//
// Input: the file size (8 bytes, little-endian), a page count for a new blank
// card (4 bytes), then the file name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/memory_card.h"
#include "platform/console/card_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Header bytes in front of the name: the 8-byte file size, then the 4-byte page count for the
// blank card.
constexpr std::size_t HEADER_BYTES = sizeof(std::uint64_t) + sizeof(std::uint32_t);

// What every geometry the rules hand out must say of itself.
void checkGeometry(const twk::CardGeometry &g, twk::CardKind kind, const char *what)
{
    // Every geometry must carry the kind the name gave.
    FUZZ_CHECK(g.kind == kind, "%s: kind %d, want %d", what, int(g.kind), int(kind));
    FUZZ_CHECK(g.pageCount > 0, "%s: no pages", what);
    // The pages must end exactly at the file's size, with no partial page and no trailing bytes.
    FUZZ_CHECK(g.pageOffset(g.pageCount) == g.fileSize,
               "%s: %u pages of %u bytes end at %llu, the file at %llu", what, g.pageCount,
               g.rawPageSize(), (unsigned long long)g.pageOffset(g.pageCount),
               (unsigned long long)g.fileSize);
    // PS2 geometries use the fixed page size with its proportional spare, whole blocks only, and
    // the fixed card flags.
    if (kind == twk::CardKind::PS2) {
        FUZZ_CHECK(g.pageSize == PS2_PAGE_SIZE && g.spareSize == g.pageSize / PAGE_BYTES_PER_SPARE_BYTE,
                   "%s: page %u, spare %u", what, g.pageSize, g.spareSize);
        FUZZ_CHECK(g.pagesPerBlock == PS2_PAGES_PER_BLOCK && g.pageCount % g.pagesPerBlock == 0 &&
                       g.blockCount() * g.pagesPerBlock == g.pageCount,
                   "%s: %u pages in blocks of %u", what, g.pageCount, g.pagesPerBlock);
        FUZZ_CHECK(g.cardFlags == PS2_CARD_FLAGS, "%s: flags 0x%x", what, g.cardFlags);
    } else {
        // Other kinds have a single fixed size: PSX_CARD_FRAMES frames and no spare.
        FUZZ_CHECK(g.pageSize == PSX_FRAME_SIZE && g.spareSize == 0 &&
                       g.pageCount == PSX_CARD_FRAMES && g.fileSize == PSX_CARD_SIZE,
                   "%s: %u frames of %u bytes", what, g.pageCount, g.pageSize);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Inputs too short for the header are ignored.
    if (size < HEADER_BYTES)
        return 0;
    std::uint64_t fileSize;
    std::uint32_t blankPages;
    // memcpy avoids unaligned reads and takes the bytes in host order.
    std::memcpy(&fileSize, data, sizeof fileSize);
    std::memcpy(&blankPages, data + sizeof fileSize, sizeof blankPages);
    // The name is taken by length, so it may hold any byte, NUL included.
    const std::string name(reinterpret_cast<const char *>(data + HEADER_BYTES), size - HEADER_BYTES);

    // When the name names no kind, kind stays PS2, and the blank-card checks below use PS2.
    twk::CardKind kind = twk::CardKind::PS2;
    const bool named = twk::cardKindFromName(name, &kind);

    twk::CardGeometry fromFile;
    std::string error;
    // A refused file must come with a reason, and an accepted one must have a kind from its name.
    const bool taken = twk::cardGeometryFromFile(name, fileSize, &fromFile, &error);
    FUZZ_CHECK(taken || !error.empty(), "a file refused without a reason");
    FUZZ_CHECK(!taken || named, "a file of no card kind taken: '%s'", name.c_str());
    if (taken) {
        checkGeometry(fromFile, kind, "from the file");
        FUZZ_CHECK(fromFile.fileSize == fileSize, "a file of %llu bytes taken as one of %llu",
                   (unsigned long long)fileSize, (unsigned long long)fromFile.fileSize);
    } else if (named) {
        // A size refused must be one no card of the kind has.
        const bool cardSize =
            kind == twk::CardKind::PS2
                ? fileSize != 0 && fileSize % twk::PS2_RAW_BLOCK_SIZE == 0 &&
                      fileSize / twk::PS2_RAW_PAGE_SIZE <= UINT32_MAX
                : fileSize == PSX_CARD_SIZE;
        FUZZ_CHECK(!cardSize, "a card of %llu bytes refused: %s", (unsigned long long)fileSize,
                   error.c_str());
    }

    twk::CardGeometry blank;
    error.clear();
    // A blank card must pass the same geometry checks. For PS2 it must have exactly the pages
    // asked for.
    if (twk::blankCardGeometry(kind, blankPages, &blank, &error)) {
        checkGeometry(blank, kind, "blank");
        if (kind == twk::CardKind::PS2)
            FUZZ_CHECK(blank.pageCount == blankPages, "%u pages asked, %u made", blankPages,
                       blank.pageCount);
        // A blank card's file is a card file again.
        twk::CardGeometry again;
        // The name is picked only for its extension, so the round trip reads the file size under
        // the same kind.
        const char *extension = kind == twk::CardKind::PS2   ? "blank.ps2"
                                : kind == twk::CardKind::PSX ? "blank.mcr"
                                                             : "blank.pda";
        FUZZ_CHECK(twk::cardGeometryFromFile(extension, blank.fileSize, &again, &error) &&
                       again.pageCount == blank.pageCount,
                   "a blank card's file of %llu bytes is no card: %s",
                   (unsigned long long)blank.fileSize, error.c_str());
    } else {
        FUZZ_CHECK(!error.empty(), "a blank card refused without a reason");
        // Only PS2 blank cards may be refused, and only for zero pages or a count that is not a
        // whole number of blocks.
        FUZZ_CHECK(kind == twk::CardKind::PS2 && (blankPages == 0 || blankPages % PS2_PAGES_PER_BLOCK),
                   "a blank card of %u pages refused: %s", blankPages, error.c_str());
    }
    // Nonzero values are reserved by libFuzzer, so every input returns 0.
    return 0;
}
