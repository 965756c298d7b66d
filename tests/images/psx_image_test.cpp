// PSX card images through the card engine: make, restore, foreign kinds, faults.
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "platform/console/storage.h"
#include "tests/images/image_harness.h"

namespace images {
namespace {

using twk::CardKind;

// The refusal lines quote this size as 131072 bytes: 1024 frames of 128 bytes (the frame buffer
// message gives 128).
constexpr std::uint32_t CARD_BYTES = FRAME_SIZE * FRAME_COUNT;

// Per-mille progress, truncated, as the engine reports it in the status; 64-bit operands keep
// index * 1000 from overflowing. Example: progressOf(100, 1024) = 100000 / 1024 = 97.
std::uint32_t progressOf(std::uint64_t index, std::uint64_t count)
{
    return static_cast<std::uint32_t>(index * 1000 / count);
}

// The exact lines the engine prints once it has decided an image's kind; detectedAs checks the log
// against this set.
const char *const RAW_MESSAGE = "IOP: RAW formatted image detected\n";
const char *const GME_MESSAGE = "IOP: DexDrive (GME) image detected\n";
const char *const VGS_MESSAGE = "IOP: VGS (MEM) image detected\n";
const char *const PSV_MESSAGE = "IOP: PSMag (PSX) image detected\n";
const char *const UNKNOWN_MESSAGE = "IOP: Unformatted or unknown image detected\n";
// Holds every detection message so detectedAs can require that the ones not expected are absent.
const char *const ALL_MESSAGES[] = {RAW_MESSAGE, GME_MESSAGE, VGS_MESSAGE, PSV_MESSAGE,
                                    UNKNOWN_MESSAGE};

// The search resumes one byte past each hit rather than past the whole match, so overlapping
// matches count: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// The log holds this detection message once and no other.
::testing::AssertionResult detectedAs(const std::string &log, const char *message)
{
    // Compares pointers, not text: `message` must be one of the constants above itself. An equal
    // string from elsewhere gives `want` 0 for every entry, so a log that holds it fails.
    for (const char *each : ALL_MESSAGES) {
        std::size_t want = each == message ? 1 : 0;
        if (occurrences(log, each) != want)
            return ::testing::AssertionFailure()
                   << "expected only \"" << message << "\" in the log:\n" << log;
    }
    return ::testing::AssertionSuccess();
}

// Shared fixture for the PSX tests; the USB and HDD folders, run() and the card helpers come from
// ImageTest.
class PsxImageTest : public ImageTest {};

// ---- round trips --------------------------------------------------------------

struct RoundTrip {
    // Used as the generated test name and by PrintTo.
    const char *name;
    CardKind kind;
    int cardType;
    Device device;
};
// Makes gtest print the case name instead of the raw struct bytes.
void PrintTo(const RoundTrip &c, std::ostream *out) { *out << c.name; }

class PsxRoundTrip : public PsxImageTest, public ::testing::WithParamInterface<RoundTrip> {};

// Format, image, unformat, restore: the unformat's all-zero card proves that the restore itself
// brought the formatted frames back.
TEST_P(PsxRoundTrip, FormatImageUnformatRestoreGivesTheSameFrames)
{
    const RoundTrip &c = GetParam();
    insertBlank(0, c.kind);
    // Status is {progress, second field, failed}; 1000 with a clear failure flag means the whole
    // operation finished.
    ASSERT_EQ(run(formatPSX_FN, request(0, c.cardType, "")), status(1000, 1, 0));
    Bytes formatted = twk::cardBytes(0);
    ASSERT_EQ(formatted.size(), CARD_BYTES);

    std::string image = devicePath(c.device, "card.mcr");
    ASSERT_EQ(run(writePSXimage_FN, request(0, c.cardType, image)), status(1000, 1, 0));
    Bytes file = readFile(hostPath(c.device, "card.mcr"));
    EXPECT_TRUE(sameBytes(formatted, file));
    // The raw image must begin with "MC", which is what makes the restore below classify it as
    // RAW.
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(std::memcmp(file.data(), "MC", 2), 0);

    ASSERT_EQ(run(unformatPSX_FN, request(0, c.cardType, "")), status(1000, 1, 0));
    // An unformatted PSX card is all zero bytes, unlike a PS2 card's erased 0xFF.
    ASSERT_TRUE(sameBytes(Bytes(CARD_BYTES, 0), twk::cardBytes(0))) << "the unformat left data behind";

    // Cleared so that the detection check sees only the restore's output.
    twk::clearConsoleText();
    ASSERT_EQ(run(readPSXimage_FN, request(0, c.cardType, image)), status(1000, 1, 0));
    EXPECT_TRUE(sameBytes(formatted, twk::cardBytes(0)));
    EXPECT_TRUE(detectedAs(iopText(), RAW_MESSAGE));
}

// The PocketStation kind takes the same path with its own card type and is also run from the HDD
// device.
INSTANTIATE_TEST_SUITE_P(
    Cards, PsxRoundTrip,
    ::testing::Values(RoundTrip{.name = "psx_usb", .kind = CardKind::PSX, .cardType = CARD_TYPE_PSX,
                                .device = Device::Usb},
                      RoundTrip{.name = "pocketstation_hdd", .kind = CardKind::PDA,
                                .cardType = CARD_TYPE_PDA, .device = Device::Hdd}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- making an image ----------------------------------------------------------

struct MakeCase {
    const char *name;
    std::set<std::uint32_t> unreadableFrames = {};
    // Bytes the USB device accepts; UINT64_MAX leaves it unlimited.
    std::uint64_t usbCapacity;
    CardOpStatus expected;
    // Frames written to the file before the make-image stopped, or all of them.
    std::uint32_t framesRead; // frames the make-image went through
    std::uint64_t failingFileWrite = 0; // the file write that fails (1: the first); 0: none
};
void PrintTo(const MakeCase &c, std::ostream *out) { *out << c.name; }

// A make-image that fails, at any point, leaves the earlier image of its name
// as it was and nothing of its own.
const MakeCase makeCases[] = {
    {.name = "whole_card", .usbCapacity = UINT64_MAX, .expected = {1000, 1, 0},
     .framesRead = FRAME_COUNT},
    {.name = "unreadable_frames_fail_the_image", .unreadableFrames = {3, 1023},
     .usbCapacity = UINT64_MAX, .expected = {1000, 1, 1}, .framesRead = FRAME_COUNT},
    {.name = "device_full_after_100_frames", .usbCapacity = 100 * FRAME_SIZE,
     .expected = {progressOf(100, FRAME_COUNT), 1, 1}, .framesRead = 100},
    {.name = "frame_101s_write_fails", .usbCapacity = UINT64_MAX,
     .expected = {progressOf(100, FRAME_COUNT), 1, 1}, .framesRead = 100, .failingFileWrite = 101},
};

// Each row of makeCases runs once under its own name.
class PsxMake : public PsxImageTest, public ::testing::WithParamInterface<MakeCase> {};

TEST_P(PsxMake, ImageHoldsTheFramesReadAndTheStatusSaysWhetherItIsWhole)
{
    const MakeCase &c = GetParam();
    // A page count of 0 lets the PSX card take its own size; the returned bytes are the card's
    // frames.
    Bytes card = insertPatterned(0, CardKind::PSX, 0, 1);
    // Seeded differently from the card, so the earlier file and a new image cannot be mistaken for
    // each other.
    const Bytes earlierImage = patternBytes(CARD_BYTES, 5);
    writeFile(usb_ / "card.mcr", earlierImage);
    twk::CardFaults faults;
    faults.failingFrameReads.assign(c.unreadableFrames.begin(), c.unreadableFrames.end());
    twk::setCardFaults(0, faults);
    // Only the USB device is limited, the one that receives the image.
    twk::setStorageCapacity(twk::StorageDevice::Usb, c.usbCapacity);
    // A device limit of 100 frames and a fault on the 101st write both stop the make-image at
    // frame 100, showing one file write per frame.
    if (c.failingFileWrite != 0)
        twk::injectFault(twk::FaultKind::FileWrite, c.failingFileWrite);
    // Both logs are cleared so that the call and line counts below cover this run alone.
    twk::clearCardCallLog();
    twk::clearConsoleText();

    EXPECT_EQ(run(writePSXimage_FN, request(0, CARD_TYPE_PSX, "mass0:card.mcr")), c.expected);

    // A failed make-image, wherever it stopped, must leave the earlier bytes; a finished one holds
    // exactly the card's frames.
    EXPECT_TRUE(sameBytes(c.expected.failed ? earlierImage : card, readFile(usb_ / "card.mcr")));
    // No partial or temporary file of the failed attempt may remain in the folder.
    EXPECT_EQ(folderNames(usb_), std::vector<std::string>{"card.mcr"});
    // Each frame is tried up to five times.
    std::uint64_t framesTried = std::min<std::uint64_t>(c.framesRead + 1, FRAME_COUNT);
    // A stopped make-image has read one frame more than it wrote: 100 written means 101 reads. A
    // whole card caps 1025 at 1024. Each unreadable frame adds four retries, so frames {3, 1023}
    // give 1024 + 8 = 1032 reads.
    EXPECT_EQ(cardCalls(twk::CardCall::ReadFrame), framesTried + 4 * c.unreadableFrames.size());

    std::string log = iopText();
    // Each unreadable frame is logged once, not once per attempt.
    EXPECT_EQ(occurrences(log, "IOP: problem reading frame "), c.unreadableFrames.size()) << log;
    for (std::uint32_t frame : c.unreadableFrames) {
        std::string line = "IOP: problem reading frame " + std::to_string(frame) + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PsxMake, ::testing::ValuesIn(makeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- restoring: the kinds of image --------------------------------------------

struct KindCase {
    const char *name;
    // A std::string, so the marker can hold NUL bytes, as the sixteen zeros of "unformatted" do.
    std::string marker;       // the bytes the file begins with
    // The header length before frame 0: 3904 for GME, 64 for VGS, 256 for PSV, none for raw and
    // unknown files.
    std::uint32_t dataOffset; // where frame 0 lies in the file
    const char *message;
};
void PrintTo(const KindCase &c, std::ostream *out) { *out << c.name; }

// Detection needs the whole marker at byte 0 with matching case; a cut-short, misspelt or shifted
// marker reads as unknown and is taken from offset 0.
const KindCase kindCases[] = {
    {.name = "raw", .marker = "MC", .dataOffset = 0, .message = RAW_MESSAGE},
    {.name = "dexdrive_gme", .marker = "123-456-STD", .dataOffset = 3904, .message = GME_MESSAGE},
    {.name = "vgs_mem", .marker = "VgsM", .dataOffset = 64, .message = VGS_MESSAGE},
    {.name = "psmag_psv", .marker = "PSV", .dataOffset = 256, .message = PSV_MESSAGE},
    {.name = "unformatted", .marker = std::string(16, '\0'), .dataOffset = 0,
     .message = UNKNOWN_MESSAGE},
    {.name = "unknown", .marker = "XY", .dataOffset = 0, .message = UNKNOWN_MESSAGE},
    {.name = "gme_marker_cut_short", .marker = "123-456-ST", .dataOffset = 0,
     .message = UNKNOWN_MESSAGE},
    {.name = "vgs_marker_misspelt", .marker = "Vgsm", .dataOffset = 0, .message = UNKNOWN_MESSAGE},
    {.name = "psv_marker_cut_short", .marker = "PS", .dataOffset = 0, .message = UNKNOWN_MESSAGE},
    {.name = "mc_not_at_the_start", .marker = " MC", .dataOffset = 0, .message = UNKNOWN_MESSAGE},
};

class PsxRestoreKind : public PsxImageTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(PsxRestoreKind, FramesComeFromTheKindsDataOffsetAndTheHeaderStaysOffTheCard)
{
    const KindCase &c = GetParam();
    insertPatterned(0, CardKind::PSX, 0, 1);
    // Header plus exactly one card, so every kind has enough bytes to be restored rather than
    // refused.
    Bytes file = patternBytes(c.dataOffset + CARD_BYTES, 2);
    // The marker overwrites the start of the file; at offset 0 it becomes part of frame 0's data
    // on the card.
    std::copy(c.marker.begin(), c.marker.end(), file.begin());
    writeFile(usb_ / "card.img", file);
    twk::clearConsoleText();

    EXPECT_EQ(run(readPSXimage_FN, request(0, CARD_TYPE_PSX, "mass0:card.img")), status(1000, 1, 0));
    // The header bytes before dataOffset must never reach the card.
    Bytes frames(file.begin() + c.dataOffset, file.end());
    EXPECT_TRUE(sameBytes(frames, twk::cardBytes(0)));
    EXPECT_TRUE(detectedAs(iopText(), c.message));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PsxRestoreKind, ::testing::ValuesIn(kindCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- restoring: file lengths and card faults ---------------------------------

struct RestoreCase {
    const char *name;
    const char *marker;
    std::uint32_t dataOffset;
    // Together with dataOffset this gives the file length a refusal line quotes.
    std::uint64_t dataBytes; // bytes after the header
    std::set<std::uint32_t> failingWrites = {};
    CardOpStatus expected;
    // Frames the engine attempted to write, counting those the card rejected.
    std::uint32_t framesWritten; // frames taken from the file
    const char *message;
    const char *refusal = nullptr; // the line a refused restore prints
};
void PrintTo(const RestoreCase &c, std::ostream *out) { *out << c.name; }

// 16384 pages of 512 bytes, 8388608, the length quoted when a PS2 image is offered as a PSX one.
constexpr std::uint64_t PS2_IMAGE_BYTES = 16384ull * 512;

// A file that does not hold the whole card behind its header, or a file of no
// known kind that is not exactly one card, is refused before any frame is
// written.
const RestoreCase restoreCases[] = {
    {.name = "long_image_ignores_the_rest", .marker = "MC", .dataOffset = 0,
     .dataBytes = CARD_BYTES + 300, .expected = {1000, 1, 0}, .framesWritten = FRAME_COUNT,
     .message = RAW_MESSAGE},
    {.name = "a_frame_write_fails", .marker = "MC", .dataOffset = 0, .dataBytes = CARD_BYTES,
     .failingWrites = {7}, .expected = {1000, 1, 1}, .framesWritten = FRAME_COUNT,
     .message = RAW_MESSAGE},
    {.name = "short_raw_image", .marker = "MC", .dataOffset = 0, .dataBytes = 10 * FRAME_SIZE + 64,
     .expected = {0, 1, 1}, .framesWritten = 0, .message = RAW_MESSAGE,
     .refusal = "IOP: readPSXimage refused: a RAW image needs 131072 bytes for the card, this one "
                "has 1344\n"},
    {.name = "raw_image_one_byte_short", .marker = "MC", .dataOffset = 0,
     .dataBytes = CARD_BYTES - 1, .expected = {0, 1, 1}, .framesWritten = 0, .message = RAW_MESSAGE,
     .refusal = "IOP: readPSXimage refused: a RAW image needs 131072 bytes for the card, this one "
                "has 131071\n"},
    {.name = "short_gme_image", .marker = "123-456-STD", .dataOffset = 3904,
     .dataBytes = 5 * FRAME_SIZE, .expected = {0, 1, 1}, .framesWritten = 0, .message = GME_MESSAGE,
     .refusal = "IOP: readPSXimage refused: a GME image needs 134976 bytes for the card, this one "
                "has 4544\n"},
    {.name = "gme_header_alone", .marker = "123-456-STD", .dataOffset = 3904, .dataBytes = 0,
     .expected = {0, 1, 1}, .framesWritten = 0, .message = GME_MESSAGE,
     .refusal = "IOP: readPSXimage refused: a GME image needs 134976 bytes for the card, this one "
                "has 3904\n"},
    {.name = "empty_file", .marker = "", .dataOffset = 0, .dataBytes = 0, .expected = {0, 1, 1},
     .framesWritten = 0, .message = UNKNOWN_MESSAGE,
     .refusal = "IOP: readPSXimage refused: an image of no known kind must be one card of 131072 "
                "bytes, this one has 0\n"},
    {.name = "file_of_1000_bytes", .marker = "", .dataOffset = 0, .dataBytes = 1000,
     .expected = {0, 1, 1}, .framesWritten = 0, .message = UNKNOWN_MESSAGE,
     .refusal = "IOP: readPSXimage refused: an image of no known kind must be one card of 131072 "
                "bytes, this one has 1000\n"},
    {.name = "unknown_kind_one_byte_long", .marker = "XY", .dataOffset = 0,
     .dataBytes = CARD_BYTES + 1, .expected = {0, 1, 1}, .framesWritten = 0,
     .message = UNKNOWN_MESSAGE,
     .refusal = "IOP: readPSXimage refused: an image of no known kind must be one card of 131072 "
                "bytes, this one has 131073\n"},
    {.name = "ps2_image_of_8MB", .marker = "Sony PS2 Memory Card Format 1.2.0.0", .dataOffset = 0,
     .dataBytes = PS2_IMAGE_BYTES, .expected = {0, 1, 1}, .framesWritten = 0,
     .message = UNKNOWN_MESSAGE,
     .refusal = "IOP: readPSXimage refused: an image of no known kind must be one card of 131072 "
                "bytes, this one has 8388608\n"},
    // A PS2 image's info file begins "MC" as a raw image does.
    {.name = "ps2_info_file", .marker = "MCI2", .dataOffset = 0, .dataBytes = 16,
     .expected = {0, 1, 1}, .framesWritten = 0, .message = RAW_MESSAGE,
     .refusal = "IOP: readPSXimage refused: a RAW image needs 131072 bytes for the card, this one "
                "has 16\n"},
};

class PsxRestore : public PsxImageTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(PsxRestore, CardGetsTheFramesTheFileHolds)
{
    const RestoreCase &c = GetParam();
    Bytes before = insertPatterned(0, CardKind::PSX, 0, 1);
    // A GME file holding five frames is 3904 + 5 * 128 = 4544 bytes, against the 3904 + 131072 =
    // 134976 it needs.
    Bytes file = patternBytes(c.dataOffset + c.dataBytes, 2);
    // Capped at the file's length so that an empty marker or empty file writes nothing; strlen
    // also stops a marker at its first NUL.
    std::copy_n(c.marker, std::min(std::strlen(c.marker), file.size()), file.begin());
    writeFile(hdd_ / "__common" / "card.img", file);
    twk::CardFaults faults;
    faults.failingFrameWrites.assign(c.failingWrites.begin(), c.failingWrites.end());
    twk::setCardFaults(0, faults);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    EXPECT_EQ(run(readPSXimage_FN, request(0, CARD_TYPE_PSX, "pfs0:card.img")), c.expected);

    // Frames written hold the file's bytes; the card keeps the rest, and
    // refused frames, as they were.
    Bytes expected = before;
    // Refused cases write no frames, so `expected` stays the card as it was inserted.
    Bytes data(file.begin() + c.dataOffset, file.end());
    for (std::uint32_t frame = 0; frame < c.framesWritten; frame++) {
        // A rejected frame write leaves that frame's earlier bytes on the card.
        if (c.failingWrites.count(frame))
            continue;
        std::copy_n(data.begin() + std::ptrdiff_t(frame) * FRAME_SIZE, FRAME_SIZE,
                    expected.begin() + std::ptrdiff_t(frame) * FRAME_SIZE);
    }
    EXPECT_TRUE(sameBytes(expected, twk::cardBytes(0)));
    // The rejected frame counts as one call: a failed write is not retried, unlike a failed read.
    EXPECT_EQ(cardCalls(twk::CardCall::WriteFrame), c.framesWritten);
    std::string log = iopText();
    // The kind is decided and logged before the length check, so refused files still show their
    // detection line.
    EXPECT_TRUE(detectedAs(log, c.message));
    EXPECT_EQ(occurrences(log, "IOP: problem writing frame "), c.failingWrites.size()) << log;
    for (std::uint32_t frame : c.failingWrites) {
        // A rejected write is logged once, with the card's result.
        std::string line = "IOP: problem writing frame " + std::to_string(frame) + ", result -1\n";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // A restore that proceeds prints no "refused" line at all.
    EXPECT_EQ(occurrences(log, "refused"), c.refusal ? 1u : 0u) << log;
    if (c.refusal) {
        EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PsxRestore, ::testing::ValuesIn(restoreCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- buffers that cannot be had -----------------------------------------------

TEST_F(PsxImageTest, WithoutAFrameBufferNothingIsReadOrWritten)
{
    // The card's bytes are kept to prove that the failed restore below leaves them unchanged.
    Bytes before = insertPatterned(0, CardKind::PSX, 0, 1);
    // Serves as the earlier file the make-image must not disturb, and as the source for the
    // restore.
    writeFile(usb_ / "old.mcr", patternBytes(CARD_BYTES, 2));
    twk::clearCardCallLog();
    twk::clearConsoleText();

    // With this allocation fault the frame buffer cannot be had, as the expected log line
    // confirms.
    twk::injectFault(twk::FaultKind::Allocation, 1, 1);
    EXPECT_EQ(run(writePSXimage_FN, request(0, CARD_TYPE_PSX, "mass0:new.mcr")), status(0, 1, 1));
    // The failed make-image creates no new.mcr.
    EXPECT_EQ(folderNames(usb_), std::vector<std::string>{"old.mcr"});
    EXPECT_EQ(occurrences(iopText(),
                          "IOP: writePSXimage failed: no memory for the 128-byte frame buffer\n"),
              1u);

    // Armed again so that the restore also finds no frame buffer.
    twk::injectFault(twk::FaultKind::Allocation, 1, 1);
    EXPECT_EQ(run(readPSXimage_FN, request(0, CARD_TYPE_PSX, "mass0:old.mcr")), status(0, 1, 1));
    EXPECT_TRUE(sameBytes(before, twk::cardBytes(0)));
    EXPECT_EQ(cardCalls(twk::CardCall::ReadFrame), 0u);
    EXPECT_EQ(cardCalls(twk::CardCall::WriteFrame), 0u);
    // No detection line shows the buffer is needed before the image's kind is decided, and before
    // any card access.
    EXPECT_EQ(occurrences(iopText(), "image detected"), 0u);
    EXPECT_EQ(occurrences(iopText(),
                          "IOP: readPSXimage failed: no memory for the 128-byte frame buffer\n"),
              1u);
}

} // namespace
} // namespace images
