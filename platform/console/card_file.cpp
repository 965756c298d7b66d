// What a card file holds: kind and geometry from name and size, blank contents.
#include "platform/console/card_file.h"

#include <cctype>

namespace twk {
namespace {

// Maps each extension to its card kind. The extensions must stay lowercase, because endsWithNoCase
// lowers only the text side before comparing.
struct KindExtension {
    const char *extension;
    CardKind kind;
};
constexpr KindExtension KIND_EXTENSIONS[] = {
    {".ps2", CardKind::PS2},
    {".mcr", CardKind::PSX},
    {".pda", CardKind::PDA},
};

// Compares the last strlen(suffix) characters of text, each lowered, against suffix. "SAVE.PS2"
// matches ".ps2". Text shorter than the suffix never matches.
bool endsWithNoCase(const std::string &text, const char *suffix)
{
    std::string::size_type length = std::char_traits<char>::length(suffix);
    if (text.size() < length)
        return false;
    for (std::string::size_type i = 0; i < length; ++i) {
        // The character goes through unsigned char because tolower on a negative char value is
        // undefined.
        unsigned char c = static_cast<unsigned char>(text[text.size() - length + i]);
        if (std::tolower(c) != suffix[i])
            return false;
    }
    return true;
}

void ps2Geometry(std::uint32_t pageCount, CardGeometry *geometry)
{
    geometry->kind = CardKind::PS2;
    geometry->pageSize = PS2_PAGE_SIZE;
    geometry->spareSize = spareSizeOf(PS2_PAGE_SIZE);
    geometry->pagesPerBlock = PS2_PAGES_PER_BLOCK;
    geometry->pageCount = pageCount;
    geometry->cardFlags = PS2_CARD_FLAGS;
    // The count is widened to 64 bits before the multiply so large cards cannot overflow. With
    // 528-byte raw pages, 16384 pages give 8650752 bytes.
    geometry->fileSize = std::uint64_t{pageCount} * PS2_RAW_PAGE_SIZE;
}

// PSX and PocketStation cards share this fixed layout. pagesPerBlock of 0 makes
// CardGeometry::blockCount answer 0 for them.
void psxGeometry(CardKind kind, CardGeometry *geometry)
{
    geometry->kind = kind;
    geometry->pageSize = PSX_FRAME_SIZE;
    geometry->spareSize = 0;
    geometry->pagesPerBlock = 0;
    geometry->pageCount = PSX_CARD_FRAMES;
    geometry->cardFlags = 0;
    geometry->fileSize = PSX_CARD_SIZE;
}

// Always false, so callers can write return fail(...). A null error just drops the text.
bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

const char *cardKindName(CardKind kind)
{
    switch (kind) {
    case CardKind::PS2:
        return "PS2 card";
    case CardKind::PSX:
        return "PSX card";
    case CardKind::PDA:
        return "PocketStation";
    }
    // Reached only for a value outside the enumerators.
    return "card";
}

bool cardKindFromName(const std::string &path, CardKind *kind)
{
    for (const KindExtension &entry : KIND_EXTENSIONS) {
        if (endsWithNoCase(path, entry.extension)) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

bool cardGeometryFromFile(const std::string &path, std::uint64_t size, CardGeometry *geometry,
                          std::string *error)
{
    CardKind kind;
    if (!cardKindFromName(path, &kind))
        return fail(error, path + ": not a card file name (.ps2 for a PS2 card, .mcr for a PSX "
                                  "card, .pda for a PocketStation)");
    const std::string sizeText = path + ": " + std::to_string(size) + " bytes ";
    // PSX and PocketStation files have one legal size, so no page arithmetic is done.
    if (kind != CardKind::PS2) {
        if (size != PSX_CARD_SIZE)
            return fail(error, sizeText + "is not the size of a " + cardKindName(kind) + " file (" +
                                   std::to_string(PSX_CARD_SIZE) + " bytes)");
        psxGeometry(kind, geometry);
        return true;
    }
    // Zero bytes would pass both divisibility checks below, so it is rejected first.
    if (size == 0)
        return fail(error, sizeText + "is an empty card file");
    // With 528-byte raw pages, 1000 bytes leaves 472 over and fails here. 4224 bytes is 8 whole
    // pages, but it fails the block check below.
    if (size % PS2_RAW_PAGE_SIZE != 0)
        return fail(error, sizeText + "is not a whole number of " +
                               std::to_string(PS2_RAW_PAGE_SIZE) + "-byte pages");
    std::uint64_t pages = size / PS2_RAW_PAGE_SIZE;
    if (pages % PS2_PAGES_PER_BLOCK != 0)
        return fail(error, sizeText + "is not a whole number of " +
                               std::to_string(PS2_PAGES_PER_BLOCK) + "-page blocks (" +
                               std::to_string(PS2_RAW_BLOCK_SIZE) + " bytes each)");
    // Checked before the narrowing cast, which would otherwise wrap the count.
    if (pages > UINT32_MAX)
        return fail(error, sizeText + "holds more pages than a card can address");
    ps2Geometry(static_cast<std::uint32_t>(pages), geometry);
    return true;
}

bool blankCardGeometry(CardKind kind, std::uint32_t pageCount, CardGeometry *geometry,
                       std::string *error)
{
    // The PSX and PocketStation layout is fixed, so pageCount is not looked at.
    if (kind != CardKind::PS2) {
        psxGeometry(kind, geometry);
        return true;
    }
    if (pageCount == 0 || pageCount % PS2_PAGES_PER_BLOCK != 0)
        return fail(error, std::to_string(pageCount) + " pages is not a whole, nonzero number of " +
                               std::to_string(PS2_PAGES_PER_BLOCK) + "-page blocks");
    ps2Geometry(pageCount, geometry);
    return true;
}

std::uint8_t blankFileByte(CardKind kind)
{
    // PS2 blanks take the erased byte of the card's default flags. The other kinds are
    // zero-filled.
    return kind == CardKind::PS2 ? erasedByte(PS2_CARD_FLAGS) : 0x00;
}

} // namespace twk
