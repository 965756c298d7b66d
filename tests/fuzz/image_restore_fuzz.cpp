// Fuzz target: PSX image-kind detection and restore, and the PS2 restore, on arbitrary files of arbitrary length.
//
// Input: a mode byte (bit 0: PS2 restore, else PSX; bits 1-2: the card's size
// in blocks less one for PS2; bits 4-5: the device the image lies on), the
// file's length (4 bytes, little-endian; the low 18 bits for PSX, the low 16
// for PS2), then the file's first bytes; the file is filled up to its length
// with pattern bytes.
//
// PSX: the kind is told by the file's first bytes as a PSX image of each known
// tool begins; the restore must write the card's 1024 frames from behind the
// kind's header when the file holds them (exactly one card for a file of no
// known kind), and must refuse, card untouched, otherwise. PS2: a file of
// exactly the card's pages is written page for page with the ECC of each
// page; any other length is refused, card untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/card_protocol.h"
#include "common/memory_card.h"
#include "iop/card_format/image_files.h"
#include "platform/console/card_file.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_console.h"

namespace {

using twk::CardKind;
using twk::fuzz::Bytes;
using twk::fuzz::FuzzConsole;

constexpr std::size_t HEADER_BYTES = 1 + sizeof(std::uint32_t);
constexpr std::uint8_t MODE_PS2 = 0x01;
constexpr int BLOCKS_SHIFT = 1;
constexpr std::uint8_t BLOCKS_MASK = 0x03;
constexpr int DEVICE_SHIFT = 4;
constexpr std::uint8_t DEVICE_MASK = 0x03;
constexpr std::uint32_t PSX_LENGTH_MASK = 0x3FFFF;
constexpr std::uint32_t PS2_LENGTH_MASK = 0xFFFF;
constexpr const char *IMAGE_NAME = "image";

// The kinds of PSX image a restore knows, by the first bytes of the file, in
// the order they are told apart, and the header before the card's frames.
struct KnownKind {
    const char *marker;
    std::size_t headerBytes;
};
constexpr KnownKind KNOWN_KINDS[] = {
    {"MC", 0},             // a raw image of a formatted card
    {"123-456-STD", 3904}, // DexDrive
    {"VgsM", 64},          // VGS memory file
    {"PSV", 256},          // PSMag
};

struct Device {
    const char *prefix;
    std::filesystem::path (FuzzConsole::*folder)() const;
};
constexpr Device DEVICES[] = {
    {"mass0:", &FuzzConsole::usb},
    {"pfs0:", &FuzzConsole::hddPartition},
    {"host:", &FuzzConsole::host},
};

Bytes imageFile(const std::uint8_t *head, std::size_t headBytes, std::size_t length)
{
    const Bytes &filler = twk::fuzz::patternBytes(PSX_LENGTH_MASK + 1, 5);
    Bytes file(filler.begin(), filler.begin() + std::ptrdiff_t(length));
    std::copy_n(head, std::min(headBytes, length), file.begin());
    return file;
}

std::string statusText(const CardOpStatus &s)
{
    std::string text = "{";
    text.append(std::to_string(s.progress)).append(", ").append(std::to_string(s.finished));
    return text.append(", ").append(std::to_string(s.failed)).append("}");
}

// Where the card's frames begin in a PSX image file, or SIZE_MAX when the
// file does not hold a whole card.
std::size_t psxFramesAt(const Bytes &file)
{
    for (const KnownKind &kind : KNOWN_KINDS) {
        std::size_t length = std::strlen(kind.marker);
        if (file.size() >= length && std::memcmp(file.data(), kind.marker, length) == 0)
            return file.size() >= kind.headerBytes + PSX_CARD_SIZE ? kind.headerBytes : SIZE_MAX;
    }
    return file.size() == PSX_CARD_SIZE ? 0 : SIZE_MAX;
}

void checkRefused(const FuzzConsole::Outcome &outcome, const Bytes &cardBefore, const Bytes &cardAfter,
                  std::size_t length)
{
    FUZZ_CHECK(outcome.status.progress == 0 && outcome.status.finished == 1 &&
                   outcome.status.failed == 1,
               "an image of %zu bytes ended %s:\n%s", length, statusText(outcome.status).c_str(),
               outcome.iopLog.c_str());
    FUZZ_CHECK(cardAfter == cardBefore, "a refused image of %zu bytes changed the card", length);
}

void checkWritten(const FuzzConsole::Outcome &outcome, const Bytes &expected, const Bytes &cardAfter,
                  std::size_t length)
{
    FUZZ_CHECK(outcome.status.progress == 1000 && outcome.status.finished == 1 &&
                   outcome.status.failed == 0,
               "an image of %zu bytes ended %s:\n%s", length, statusText(outcome.status).c_str(),
               outcome.iopLog.c_str());
    FUZZ_CHECK(cardAfter == expected, "the card does not hold the image of %zu bytes", length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < HEADER_BYTES)
        return 0;
    const std::uint8_t mode = data[0];
    std::uint32_t length;
    std::memcpy(&length, data + 1, sizeof length);
    const std::uint8_t *head = data + HEADER_BYTES;
    const std::size_t headBytes = size - HEADER_BYTES;
    const Device &device = DEVICES[((mode >> DEVICE_SHIFT) & DEVICE_MASK) % std::size(DEVICES)];

    FuzzConsole &console = FuzzConsole::get();
    console.reset();
    CardOpRequest request;
    std::memset(&request, 0, sizeof request);
    std::snprintf(request.imagePath, sizeof request.imagePath, "%s%s", device.prefix, IMAGE_NAME);

    if (mode & MODE_PS2) {
        const std::uint32_t pages = (((mode >> BLOCKS_SHIFT) & BLOCKS_MASK) + 1u) * PS2_PAGES_PER_BLOCK;
        const Bytes file = imageFile(head, headBytes, length & PS2_LENGTH_MASK);
        twk::fuzz::writeBytes((console.*device.folder)() / IMAGE_NAME, file);
        console.insert(0, CardKind::PS2,
                       twk::fuzz::patternBytes(std::size_t(pages) * twk::PS2_RAW_PAGE_SIZE, 7));
        const Bytes before = console.card(0);
        request.port = 0;
        request.cardType = CARD_TYPE_PS2;
        const FuzzConsole::Outcome outcome = console.run(readPS2image_FN, request);
        if (file.size() == std::size_t(pages) * PS2_PAGE_SIZE)
            checkWritten(outcome, twk::fuzz::ps2CardFromData(file), console.card(0), file.size());
        else
            checkRefused(outcome, before, console.card(0), file.size());
        return 0;
    }

    const Bytes file = imageFile(head, headBytes, length & PSX_LENGTH_MASK);
    const std::size_t at = psxFramesAt(file);
    // The detection alone, on the file's first bytes.
    const u8 firstFrame[PSX_FRAME_SIZE] = {};
    const u8 *start = file.empty() ? firstFrame : file.data();
    const PsxImageKind *kind =
        psxImageKindOf(start, u32(std::min<std::size_t>(file.size(), PSX_FRAME_SIZE)));
    FUZZ_CHECK(kind != nullptr, "no kind");
    const bool holds = psxImageHoldsCard(kind, file.size(), PSX_FRAME_SIZE, PSX_CARD_FRAMES);
    FUZZ_CHECK(holds == (at != SIZE_MAX) && (!holds || kind->dataOffset == at),
               "a file of %zu bytes taken as %s at %u", file.size(),
               kind->name ? kind->name : "no known kind", kind->dataOffset);
    twk::fuzz::writeBytes((console.*device.folder)() / IMAGE_NAME, file);
    console.insert(1, CardKind::PSX, twk::fuzz::patternBytes(PSX_CARD_SIZE, 8));
    const Bytes before = console.card(1);
    request.port = 1;
    request.cardType = CARD_TYPE_PSX;
    const FuzzConsole::Outcome outcome = console.run(readPSXimage_FN, request);
    if (at == SIZE_MAX)
        checkRefused(outcome, before, console.card(1), file.size());
    else
        checkWritten(outcome, Bytes(file.begin() + std::ptrdiff_t(at),
                                    file.begin() + std::ptrdiff_t(at + PSX_CARD_SIZE)),
                     console.card(1), file.size());
    return 0;
}
