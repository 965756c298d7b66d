// Image requests the card engine refuses: nothing on the cards changes, and
// files only as the refusal leaves them; paths that leave their device.
#include <map>

#include "platform/console/machine.h"
#include "tests/images/image_harness.h"

namespace images {
namespace {

namespace fs = std::filesystem;
using twk::CardKind;

constexpr std::uint32_t SMALL_CARD_PAGES = 64 * PAGES_PER_BLOCK;

struct RejectCase {
    const char *name;
    int function;
    int port;
    int cardType;
    const char *imagePath;
    const char *infoPath;
    int forceGeometry;
    int pageSize;
    int pagesPerBlock;
    // What the refusal's line on the console says.
    const char *refusal;
};
void PrintTo(const RejectCase &c, std::ostream *out) { *out << c.name; }

// Port 0 holds a PS2 card, port 1 a PSX card; the USB folder holds keep.bin
// and keep.mcr, the folder above the devices a valid image outside.mcr.
// A make-image checks both of its files before it creates any, and removes
// what it created when it is refused: every file that existed stays as it
// was, and no new one stays behind.
const RejectCase rejectCases[] = {
    {"port_2", writePS2image_FN, 2, CARD_TYPE_PS2, "mass0:new.bin", "mass0:new.mci", 0, 0, 0,
     "writePS2image refused: there is no port 2"},
    {"ps2_make_on_a_psx_card", writePS2image_FN, 1, CARD_TYPE_PS2, "mass0:new.bin", "mass0:new.mci", 0,
     0, 0, "writePS2image refused: the card in port 1 is of type 1, not 2"},
    {"psx_make_on_a_ps2_card_keeps_the_old_image", writePSXimage_FN, 0, CARD_TYPE_PSX, "mass0:keep.mcr",
     "", 0, 0, 0, "writePSXimage refused: the card in port 0 is of type 2, not 1"},
    {"psx_restore_on_a_ps2_card", readPSXimage_FN, 0, CARD_TYPE_PSX, "mass0:keep.mcr", "", 0, 0, 0,
     "readPSXimage refused: the card in port 0 is of type 2, not 1"},
    {"ps2_restore_on_a_psx_card", readPS2image_FN, 1, CARD_TYPE_PS2, "mass0:keep.bin", "", 0, 0, 0,
     "readPS2image refused: the card in port 1 is of type 1, not 2"},
    {"make_with_page_size_0", writePS2image_FN, 0, CARD_TYPE_PS2, "mass0:new.bin", "mass0:new.mci", 1, 0,
     16, "writePS2image refused: a page size of 0 is outside 1 to 32768"},
    {"make_with_page_size_40000", writePS2image_FN, 0, CARD_TYPE_PS2, "mass0:new.bin", "mass0:new.mci", 1,
     40000, 16, "writePS2image refused: a page size of 40000 is outside 1 to 32768"},
    {"restore_with_0_pages_per_block", readPS2image_FN, 0, CARD_TYPE_PS2, "mass0:keep.bin", "", 1, 512, 0,
     "readPS2image refused: 0 pages per block"},
    {"info_file_cannot_be_opened_keeps_the_image", writePS2image_FN, 0, CARD_TYPE_PS2, "mass0:keep.bin",
     "mass0:nodir/card.mci", 0, 0, 0, "writePS2image refused: mass0:nodir/card.mci cannot be opened"},
    {"info_file_is_a_folder_keeps_the_image", writePS2image_FN, 0, CARD_TYPE_PS2, "mass0:keep.bin",
     "mass0:sub", 0, 0, 0, "writePS2image refused: mass0:sub cannot be opened"},
    {"make_into_a_missing_folder", writePS2image_FN, 0, CARD_TYPE_PS2, "mass0:nodir/card.bin",
     "mass0:card.mci", 0, 0, 0, "writePS2image refused: mass0:nodir/card.bin cannot be opened"},
    {"restore_from_a_missing_file", readPS2image_FN, 0, CARD_TYPE_PS2, "mass0:absent.bin", "", 0, 0, 0,
     "readPS2image refused: mass0:absent.bin cannot be opened"},
    {"psx_restore_from_a_missing_file", readPSXimage_FN, 1, CARD_TYPE_PSX, "pfs0:absent.mcr", "", 0, 0, 0,
     "readPSXimage refused: pfs0:absent.mcr cannot be opened"},
    {"unknown_device", writePSXimage_FN, 1, CARD_TYPE_PSX, "nodev:card.mcr", "", 0, 0, 0,
     "writePSXimage refused: nodev:card.mcr cannot be opened"},
    {"escape_up_from_usb", writePSXimage_FN, 1, CARD_TYPE_PSX, "mass0:../escape.mcr", "", 0, 0, 0,
     "writePSXimage refused: mass0:../escape.mcr cannot be opened"},
    {"escape_up_from_the_usb_root", writePSXimage_FN, 1, CARD_TYPE_PSX, "mass0:/../escape.mcr", "", 0, 0,
     0, "writePSXimage refused: mass0:/../escape.mcr cannot be opened"},
    {"escape_through_a_folder", writePSXimage_FN, 1, CARD_TYPE_PSX, "mass0:sub/../../escape.mcr", "", 0,
     0, 0, "writePSXimage refused: mass0:sub/../../escape.mcr cannot be opened"},
    {"escape_through_a_link", writePSXimage_FN, 1, CARD_TYPE_PSX, "mass0:link/escape.mcr", "", 0, 0, 0,
     "writePSXimage refused: mass0:link/escape.mcr cannot be opened"},
    {"escape_from_mass", writePSXimage_FN, 1, CARD_TYPE_PSX, "mass:../escape.mcr", "", 0, 0, 0,
     "writePSXimage refused: mass:../escape.mcr cannot be opened"},
    {"escape_from_the_partition", writePSXimage_FN, 1, CARD_TYPE_PSX, "pfs0:../escape.mcr", "", 0, 0, 0,
     "writePSXimage refused: pfs0:../escape.mcr cannot be opened"},
    {"escape_from_the_partition_twice", writePSXimage_FN, 1, CARD_TYPE_PSX, "pfs0:../../escape.mcr", "",
     0, 0, 0, "writePSXimage refused: pfs0:../../escape.mcr cannot be opened"},
    {"info_file_escaping", writePS2image_FN, 0, CARD_TYPE_PS2, "mass0:new.bin", "mass0:../escape.mci", 0,
     0, 0, "writePS2image refused: mass0:../escape.mci cannot be opened"},
    {"restore_from_outside_the_device", readPSXimage_FN, 1, CARD_TYPE_PSX, "mass0:../outside.mcr", "", 0,
     0, 0, "readPSXimage refused: mass0:../outside.mcr cannot be opened"},
};

// Every file under a folder with its bytes.
std::map<std::string, Bytes> snapshot(const fs::path &root)
{
    std::map<std::string, Bytes> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files[fs::relative(it->path(), root).string()] = readFile(it->path());
    }
    return files;
}

class ImageRejection : public ImageTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(ImageRejection, EndsRejectedAndLeavesCardsAndFilesAlone)
{
    const RejectCase &c = GetParam();
    // A small PS2 card is enough: nothing may touch it.
    insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    insertPatterned(1, CardKind::PSX, 0, 2);
    writeFile(usb_ / "keep.bin", patternBytes(SMALL_CARD_PAGES * PAGE_SIZE, 3));
    writeFile(usb_ / "keep.mcr", patternBytes(FRAME_SIZE * FRAME_COUNT, 4));
    writeFile(root_ / "outside.mcr", patternBytes(FRAME_SIZE * FRAME_COUNT, 5));
    fs::create_directories(usb_ / "sub");
    fs::create_directory_symlink(root_, usb_ / "link");
    Bytes card0 = twk::cardBytes(0);
    Bytes card1 = twk::cardBytes(1);
    std::map<std::string, Bytes> files = snapshot(root_);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    CardOpRequest r = request(c.port, c.cardType, c.imagePath, c.infoPath);
    r.forceGeometry = c.forceGeometry;
    r.pageSize = c.pageSize;
    r.pagesPerBlock = c.pagesPerBlock;
    EXPECT_EQ(run(c.function, r), status(0, 1, 1));

    EXPECT_TRUE(sameBytes(card0, twk::cardBytes(0))) << "port 0";
    EXPECT_TRUE(sameBytes(card1, twk::cardBytes(1))) << "port 1";
    for (auto call : {twk::CardCall::ReadPage, twk::CardCall::WritePage, twk::CardCall::EraseBlock,
                      twk::CardCall::ReadFrame, twk::CardCall::WriteFrame})
        EXPECT_EQ(cardCalls(call), 0u) << "card call " << static_cast<int>(call);
    std::map<std::string, Bytes> after = snapshot(root_);
    for (const auto &[name, bytes] : after) {
        auto before = files.find(name);
        if (before == files.end())
            ADD_FAILURE() << "the request left a new file " << name;
        else
            EXPECT_TRUE(sameBytes(before->second, bytes)) << name;
    }
    for (const auto &[name, bytes] : files)
        EXPECT_TRUE(after.count(name)) << name << " is gone";
    std::string log = iopText();
    EXPECT_EQ(log.find("detected"), std::string::npos) << log;
    EXPECT_EQ(log.find("problem"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("IOP: ") + c.refusal), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageRejection, ::testing::ValuesIn(rejectCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace images
