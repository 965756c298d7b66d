// Make-images write their files under pending names (NAME.part) and put them
// in place at the end: a file another program is making is in use, a pending
// file a stopped program left behind is taken over, the longest paths work.
#include <map>

#include "tests/images/image_harness.h"

namespace images {
namespace {

namespace fs = std::filesystem;
using twk::CardKind;

constexpr std::uint32_t SMALL_CARD_PAGES = 64 * PAGES_PER_BLOCK;
constexpr std::uint32_t INFO_FILE_BYTES = 16;

// Every file of a folder with its bytes.
std::map<std::string, Bytes> filesIn(const fs::path &folder)
{
    std::map<std::string, Bytes> files;
    for (const std::string &name : folderNames(folder))
        files[name] = readFile(folder / name);
    return files;
}

class ImagePending : public ImageTest {};

// Another program making an image holds its pending files: a make-image of
// the same image or info file, and a restore from that image, are refused as
// in use. No card is touched, no file changes, nothing new stays behind.
struct InUseCase {
    const char *name;
    int function;
    int port;
    int cardType;
    const char *imagePath;
    const char *infoPath;
    const char *heldFile; // in the USB folder, held by the other program
    const char *refusal;
};
void PrintTo(const InUseCase &c, std::ostream *out) { *out << c.name; }

const InUseCase inUseCases[] = {
    {.name = "ps2_make_meets_the_image", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:card.bin", .infoPath = "mass0:card.mci",
     .heldFile = "card.bin.part",
     .refusal = "IOP: writePS2image refused: mass0:card.bin is in use by another program\n"},
    {.name = "ps2_make_meets_the_info_file", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:card.bin", .infoPath = "mass0:card.mci",
     .heldFile = "card.mci.part",
     .refusal = "IOP: writePS2image refused: mass0:card.mci is in use by another program\n"},
    {.name = "psx_make", .function = writePSXimage_FN, .port = 1, .cardType = CARD_TYPE_PSX,
     .imagePath = "mass:card.mcr", .infoPath = "", .heldFile = "card.mcr.part",
     .refusal = "IOP: writePSXimage refused: mass:card.mcr is in use by another program\n"},
    {.name = "ps2_restore", .function = readPS2image_FN, .port = 0, .cardType = CARD_TYPE_PS2,
     .imagePath = "mass0:card.bin", .infoPath = "", .heldFile = "card.bin.part",
     .refusal = "IOP: readPS2image refused: mass0:card.bin is in use by another program\n"},
    {.name = "psx_restore", .function = readPSXimage_FN, .port = 1, .cardType = CARD_TYPE_PSX,
     .imagePath = "mass0:card.mcr", .infoPath = "", .heldFile = "card.mcr.part",
     .refusal = "IOP: readPSXimage refused: mass0:card.mcr is in use by another program\n"},
};

class ImageInUse : public ImagePending, public ::testing::WithParamInterface<InUseCase> {};

TEST_P(ImageInUse, IsRefusedAndLeavesCardsAndFilesAlone)
{
    const InUseCase &c = GetParam();
    insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    insertPatterned(1, CardKind::PSX, 0, 2);
    // Earlier images that fit the cards: a restore from them would run.
    writeFile(usb_ / "card.bin", patternBytes(SMALL_CARD_PAGES * PAGE_SIZE, 3));
    writeFile(usb_ / "card.mci", patternBytes(INFO_FILE_BYTES, 4));
    writeFile(usb_ / "card.mcr", patternBytes(FRAME_SIZE * FRAME_COUNT, 5));
    twk::test::HeldFile other(usb_ / c.heldFile);
    ASSERT_TRUE(other.held());
    const Bytes card0 = twk::cardBytes(0);
    const Bytes card1 = twk::cardBytes(1);
    const std::map<std::string, Bytes> before = filesIn(usb_);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    CardOpRequest r = request(c.port, c.cardType, c.imagePath, c.infoPath);
    EXPECT_EQ(run(c.function, r), status(0, 1, 1));

    EXPECT_TRUE(sameBytes(card0, twk::cardBytes(0))) << "port 0";
    EXPECT_TRUE(sameBytes(card1, twk::cardBytes(1))) << "port 1";
    for (auto call : {twk::CardCall::ReadPage, twk::CardCall::WritePage, twk::CardCall::EraseBlock,
                      twk::CardCall::ReadFrame, twk::CardCall::WriteFrame})
        EXPECT_EQ(cardCalls(call), 0u) << "card call " << static_cast<int>(call);
    EXPECT_EQ(filesIn(usb_), before);
    EXPECT_NE(iopText().find(c.refusal), std::string::npos) << iopText();
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageInUse, ::testing::ValuesIn(inUseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Pending files that no program holds were left by one that stopped: a
// make-image takes them over, and a restore pays them no attention.
TEST_F(ImagePending, PendingFilesNobodyHoldsAreTakenOver)
{
    Bytes data = insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    writeFile(usb_ / "card.bin.part", patternBytes(3 * PAGE_SIZE, 3));
    writeFile(usb_ / "card.mci.part", patternBytes(INFO_FILE_BYTES + 1, 4));
    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    ASSERT_EQ(run(writePS2image_FN, make), status(1000, 1, 0));
    EXPECT_TRUE(sameBytes(data, readFile(usb_ / "card.bin")));
    EXPECT_EQ(readFile(usb_ / "card.mci").size(), INFO_FILE_BYTES);
    EXPECT_EQ(folderNames(usb_), (std::vector<std::string>{"card.bin", "card.mci"}));

    writeFile(usb_ / "card.bin.part", patternBytes(3 * PAGE_SIZE, 5));
    ASSERT_EQ(run(unformatPS2_FN, request(0, CARD_TYPE_PS2, "")), status(1000, 1, 0));
    EXPECT_EQ(run(readPS2image_FN, request(0, CARD_TYPE_PS2, "mass0:card.bin")), status(1000, 1, 0));
    EXPECT_TRUE(sameBytes(data, pageData(twk::cardBytes(0))));
}

// A path of the longest length a request holds, 255 characters on its device:
// its pending name is 5 characters longer, a file name of 255 characters, and
// still works.
TEST_F(ImagePending, LongestPathsMakeTheirImage)
{
    const std::string prefix = "mass:";
    const std::string stem(CARD_PATH_SIZE - 1 - prefix.size() - std::string(".bin").size(), 'n');
    const std::string image = prefix + stem + ".bin";
    const std::string info = prefix + stem + ".mci";
    ASSERT_EQ(image.size(), CARD_PATH_SIZE - 1);
    Bytes data = insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    EXPECT_EQ(run(writePS2image_FN, request(0, CARD_TYPE_PS2, image, info)), status(1000, 1, 0));
    EXPECT_EQ(folderNames(usb_), (std::vector<std::string>{stem + ".bin", stem + ".mci"}));
    EXPECT_TRUE(sameBytes(data, readFile(usb_ / (stem + ".bin"))));
}

} // namespace
} // namespace images
