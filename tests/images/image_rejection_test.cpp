// Image requests the card engine refuses: nothing on the cards changes, and
// files only as the refusal leaves them; paths that leave their device.
#include "platform/console/machine.h"
#include "tests/images/image_harness.h"

namespace images {
namespace {

namespace fs = std::filesystem;
using twk::CardKind;

// Sixty-four blocks' worth of pages: with PAGES_PER_BLOCK pages in a block, the card is 64 whole
// blocks, so every PS2 geometry check sees a card that divides evenly into blocks.
constexpr std::uint32_t SMALL_CARD_PAGES = 64 * PAGES_PER_BLOCK;

// One refused request: function picks the image operation run, the remaining fields go into the
// CardOpRequest, and refusal is the text the console must show after "IOP: ". An empty infoPath is
// used by every restore and every PSX case.
struct RejectCase {
    const char *name;
    int function;
    int port;
    int cardType;
    const char *imagePath;
    const char *infoPath;
    // Copied into the request in every case; only cases that set it to 1 also give pageSize and
    // pagesPerBlock, and elsewhere all three stay 0.
    int forceGeometry = 0;
    int pageSize = 0;
    int pagesPerBlock = 0;
    // What the refusal's line on the console says.
    const char *refusal;
};
// Lets gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const RejectCase &c, std::ostream *out) { *out << c.name; }

// Port 0 holds a PS2 card, port 1 a PSX card; the USB folder holds keep.bin
// and keep.mcr, read-only (0444) ro.bin, ro.mci and ro.mcr, twin.mci (a hard
// link of keep.bin) and port0.bin (one of the card in port 0); the folder
// above the devices a valid image outside.mcr. Read-only files are refused
// to a make-image whoever runs it, root included.
// A make-image checks both of its files before it creates any, and removes
// what it created when it is refused: every file that existed stays as it
// was, and no new one stays behind.
const RejectCase rejectCases[] = {
    {.name = "port_2", .function = writePS2image_FN, .port = 2, .cardType = CARD_TYPE_PS2,
     .imagePath = "mass0:new.bin", .infoPath = "mass0:new.mci",
     .refusal = "writePS2image refused: there is no port 2"},
    {.name = "ps2_make_on_a_psx_card", .function = writePS2image_FN, .port = 1,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:new.bin", .infoPath = "mass0:new.mci",
     .refusal = "writePS2image refused: the card in port 1 is of type 1, not 2"},
    {.name = "psx_make_on_a_ps2_card_keeps_the_old_image", .function = writePSXimage_FN, .port = 0,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:keep.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: the card in port 0 is of type 2, not 1"},
    {.name = "psx_restore_on_a_ps2_card", .function = readPSXimage_FN, .port = 0,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:keep.mcr", .infoPath = "",
     .refusal = "readPSXimage refused: the card in port 0 is of type 2, not 1"},
    {.name = "ps2_restore_on_a_psx_card", .function = readPS2image_FN, .port = 1,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:keep.bin", .infoPath = "",
     .refusal = "readPS2image refused: the card in port 1 is of type 1, not 2"},
    {.name = "make_with_page_size_0", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:new.bin", .infoPath = "mass0:new.mci",
     .forceGeometry = 1, .pageSize = 0, .pagesPerBlock = 16,
     .refusal = "writePS2image refused: a page size of 0 is outside 1 to 32768"},
    {.name = "make_with_page_size_40000", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:new.bin", .infoPath = "mass0:new.mci",
     .forceGeometry = 1, .pageSize = 40000, .pagesPerBlock = 16,
     .refusal = "writePS2image refused: a page size of 40000 is outside 1 to 32768"},
    {.name = "restore_with_0_pages_per_block", .function = readPS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:keep.bin", .infoPath = "", .forceGeometry = 1,
     .pageSize = 512, .pagesPerBlock = 0, .refusal = "readPS2image refused: 0 pages per block"},
    {.name = "info_file_cannot_be_opened_keeps_the_image", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:keep.bin", .infoPath = "mass0:nodir/card.mci",
     .refusal = "writePS2image refused: the new file for mass0:nodir/card.mci cannot be made in its "
                "folder: no such file or folder"},
    {.name = "info_file_is_a_folder_keeps_the_image", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:keep.bin", .infoPath = "mass0:sub",
     .refusal = "writePS2image refused: mass0:sub cannot be opened: a folder, not a file"},
    {.name = "make_into_a_missing_folder", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:nodir/card.bin", .infoPath = "mass0:card.mci",
     .refusal = "writePS2image refused: the new file for mass0:nodir/card.bin cannot be made in its "
                "folder: no such file or folder"},
    {.name = "restore_from_a_missing_file", .function = readPS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:absent.bin", .infoPath = "",
     .refusal = "readPS2image refused: mass0:absent.bin cannot be opened: no such file or folder"},
    {.name = "psx_restore_from_a_missing_file", .function = readPSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "pfs0:absent.mcr", .infoPath = "",
     .refusal = "readPSXimage refused: pfs0:absent.mcr cannot be opened: no such file or folder"},
    {.name = "unknown_device", .function = writePSXimage_FN, .port = 1, .cardType = CARD_TYPE_PSX,
     .imagePath = "nodev:card.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: nodev:card.mcr cannot be opened: no such device"},
    {.name = "escape_up_from_usb", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:../escape.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: mass0:../escape.mcr cannot be opened: the path leads out of its device's folder"},
    {.name = "escape_up_from_the_usb_root", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:/../escape.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: mass0:/../escape.mcr cannot be opened: the path leads out of its device's folder"},
    {.name = "escape_through_a_folder", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:sub/../../escape.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: mass0:sub/../../escape.mcr cannot be opened: the path leads out of its device's folder"},
    {.name = "escape_through_a_link", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:link/escape.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: mass0:link/escape.mcr cannot be opened: a symbolic link (links are not followed)"},
    {.name = "escape_from_mass", .function = writePSXimage_FN, .port = 1, .cardType = CARD_TYPE_PSX,
     .imagePath = "mass:../escape.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: mass:../escape.mcr cannot be opened: the path leads out of its device's folder"},
    {.name = "escape_from_the_partition", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "pfs0:../escape.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: pfs0:../escape.mcr cannot be opened: the path leads out of its device's folder"},
    {.name = "escape_from_the_partition_twice", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "pfs0:../../escape.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: pfs0:../../escape.mcr cannot be opened: the path leads out of its device's folder"},
    {.name = "info_file_escaping", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:new.bin", .infoPath = "mass0:../escape.mci",
     .refusal = "writePS2image refused: mass0:../escape.mci cannot be opened: the path leads out of its device's folder"},
    // What the file manager refuses, said in words.
    {.name = "read_only_earlier_image", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:ro.bin", .infoPath = "mass0:new.mci",
     .refusal = "writePS2image refused: mass0:ro.bin cannot be opened: permission denied"},
    {.name = "read_only_earlier_info_file", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:keep.bin", .infoPath = "mass0:ro.mci",
     .refusal = "writePS2image refused: mass0:ro.mci cannot be opened: permission denied"},
    {.name = "read_only_earlier_psx_image", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:ro.mcr", .infoPath = "",
     .refusal = "writePSXimage refused: mass0:ro.mcr cannot be opened: permission denied"},
    {.name = "info_file_a_hard_link_of_the_image", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:keep.bin", .infoPath = "mass0:twin.mci",
     .refusal = "writePS2image refused: mass0:twin.mci is in use in this program"},
    {.name = "restore_from_the_card_in_a_port", .function = readPS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:port0.bin", .infoPath = "",
     .refusal = "readPS2image refused: mass0:port0.bin is in use in this program"},
    {.name = "image_named_like_a_pending_file", .function = writePSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:Tarnwick-Pending-7.part", .infoPath = "",
     .refusal = "writePSXimage refused: mass0:Tarnwick-Pending-7.part has the form of a pending "
                "file's name (tarnwick-pending-...)"},
    {.name = "info_file_named_like_a_pending_file", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:new.bin",
     .infoPath = "mass0:tarnwick-pending-0.part",
     .refusal = "writePS2image refused: mass0:tarnwick-pending-0.part has the form of a pending "
                "file's name (tarnwick-pending-...)"},
    {.name = "restore_from_outside_the_device", .function = readPSXimage_FN, .port = 1,
     .cardType = CARD_TYPE_PSX, .imagePath = "mass0:../outside.mcr", .infoPath = "",
     .refusal = "readPSXimage refused: mass0:../outside.mcr cannot be opened: the path leads out of its device's folder"},
};

// ImageTest supplies usb_, root_ and the card, file and log helpers; the parameter adds one
// RejectCase per run.
class ImageRejection : public ImageTest, public ::testing::WithParamInterface<RejectCase> {};

// Every case must end with the same status, leave both cards byte for byte as they were, make no
// card call and change no file, whatever the reason for the refusal.
TEST_P(ImageRejection, EndsRejectedAndLeavesCardsAndFilesAlone)
{
    // A reference into rejectCases, which outlives the test, so the strings it points at stay
    // valid.
    const RejectCase &c = GetParam();
    // A small PS2 card is enough: nothing may touch it.
    insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    // The PSX card in port 1 is what the PS2-only and type-mismatch cases aim at.
    insertPatterned(1, CardKind::PSX, 0, 2);
    // keep.bin is an existing image that the keeps-the-image cases name; it must still hold these
    // bytes after the refusal.
    writeFile(usb_ / "keep.bin", patternBytes(SMALL_CARD_PAGES * PAGE_SIZE, 3));
    writeFile(usb_ / "keep.mcr", patternBytes(FRAME_SIZE * FRAME_COUNT, 4));
    // outside.mcr lies in root_, above the device folders, so restore_from_outside_the_device
    // names a file that really exists and is refused only for its path.
    writeFile(root_ / "outside.mcr", patternBytes(FRAME_SIZE * FRAME_COUNT, 5));
    fs::create_directories(usb_ / "sub");
    // mass0:link leads to root_, so mass0:link/escape.mcr would land outside the USB folder if the
    // link were followed.
    fs::create_directory_symlink(root_, usb_ / "link");
    // All three read-only files get the same size and pattern; what matters is that they exist and
    // cannot be written.
    for (const char *name : {"ro.bin", "ro.mci", "ro.mcr"}) {
        writeFile(usb_ / name, patternBytes(FRAME_SIZE * FRAME_COUNT, 6));
        fs::permissions(usb_ / name, fs::perms::owner_read | fs::perms::group_read |
                                         fs::perms::others_read);
    }
    // twin.mci and keep.bin are one file under two names, so writing the info file would overwrite
    // the image named beside it.
    fs::create_hard_link(usb_ / "keep.bin", usb_ / "twin.mci");
    // port0.bin is a second name for root_/card0.ps2, the file behind the card in port 0, so
    // restoring from it would read the card onto itself.
    fs::create_hard_link(root_ / "card0.ps2", usb_ / "port0.bin");
    // Copies taken before the request, to compare with the cards afterwards.
    Bytes card0 = twk::cardBytes(0);
    Bytes card1 = twk::cardBytes(1);
    // Taken after every setup step, so the files above are the baseline; any file created, changed
    // or removed by the request fails expectUntouched.
    const FolderSnapshot files = snapshot(root_);
    // Cleared so the call counts and console text below come only from the refused request and not
    // from the setup's inserts.
    twk::clearCardCallLog();
    twk::clearConsoleText();

    // The geometry fields are copied in every case; where forceGeometry is 0 they stay 0.
    CardOpRequest r = request(c.port, c.cardType, c.imagePath, c.infoPath);
    r.forceGeometry = c.forceGeometry;
    r.pageSize = c.pageSize;
    r.pagesPerBlock = c.pagesPerBlock;
    // A refusal is expected even where the paths are fine, such as a type mismatch, so the check
    // comes from the request and not from a failing file.
    EXPECT_EQ(run(c.function, r), status(0, 1, 1));

    // Compared byte for byte: a write that puts back the same bytes would pass here but not the
    // call count below.
    EXPECT_TRUE(sameBytes(card0, twk::cardBytes(0))) << "port 0";
    EXPECT_TRUE(sameBytes(card1, twk::cardBytes(1))) << "port 1";
    // Reads count too, so each refusal must be decided before the card is touched at all, not
    // after reading it.
    for (auto call : {twk::CardCall::ReadPage, twk::CardCall::WritePage, twk::CardCall::EraseBlock,
                      twk::CardCall::ReadFrame, twk::CardCall::WriteFrame})
        EXPECT_EQ(cardCalls(call), 0u) << "card call " << static_cast<int>(call);
    // Covers the cases that would create a file (new.bin, new.mci, escape.mcr) as well as those
    // that would overwrite keep.bin, keep.mcr or a read-only file.
    expectUntouched(files, root_);
    // Masking with perms::all drops any bits outside the permission set, so only the mode is
    // compared; the files must still be read-only for everyone.
    for (const char *name : {"ro.bin", "ro.mci", "ro.mcr"})
        EXPECT_EQ(fs::status(usb_ / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
            << name;
    // Substring searches, so each word fails the test wherever it appears in the console text.
    std::string log = iopText();
    // A refusal must not be reported as something found on the card or as a fault; it has to be a
    // refusal.
    EXPECT_EQ(log.find("detected"), std::string::npos) << log;
    EXPECT_EQ(log.find("problem"), std::string::npos) << log;
    // The refusal text must match exactly, with its "IOP: " prefix, but may stand anywhere in the
    // log.
    EXPECT_NE(log.find(std::string("IOP: ") + c.refusal), std::string::npos) << log;
}

// Each test is named by its case's name, so names must be unique and use only letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, ImageRejection, ::testing::ValuesIn(rejectCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace images
