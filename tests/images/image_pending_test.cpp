// Make-images write their files as new files under reserved pending names
// (tarnwick-pending-N.part) and put them in place at the end: they write,
// rename and remove no file of anyone else's, hold the earlier files until
// they replace them, put the image in place first and keep the earlier pair
// together when a rename fails, say only what is so of where each file is,
// and give the new files the earlier ones' mode and owner; the longest paths
// work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/console/faults.h"
#include "platform/console/storage.h"
#include "tests/images/image_harness.h"
#include "tests/support/process.h"

namespace images {
namespace {

namespace fs = std::filesystem;
using twk::CardKind;

constexpr std::uint32_t SMALL_CARD_PAGES = 64 * PAGES_PER_BLOCK;
constexpr std::uint32_t INFO_FILE_BYTES = 16;

class ImagePending : public ImageTest {};

// Another program holds a file of the request: the earlier image or info
// file a make-image is replacing, or a card file in its port. A make-image of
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
     .heldFile = "card.bin",
     .refusal = "IOP: writePS2image refused: mass0:card.bin is in use by another program\n"},
    {.name = "ps2_make_meets_the_info_file", .function = writePS2image_FN, .port = 0,
     .cardType = CARD_TYPE_PS2, .imagePath = "mass0:card.bin", .infoPath = "mass0:card.mci",
     .heldFile = "card.mci",
     .refusal = "IOP: writePS2image refused: mass0:card.mci is in use by another program\n"},
    {.name = "psx_make", .function = writePSXimage_FN, .port = 1, .cardType = CARD_TYPE_PSX,
     .imagePath = "mass:card.mcr", .infoPath = "", .heldFile = "card.mcr",
     .refusal = "IOP: writePSXimage refused: mass:card.mcr is in use by another program\n"},
    {.name = "ps2_restore", .function = readPS2image_FN, .port = 0, .cardType = CARD_TYPE_PS2,
     .imagePath = "mass0:card.bin", .infoPath = "", .heldFile = "card.bin",
     .refusal = "IOP: readPS2image refused: mass0:card.bin is in use by another program\n"},
    {.name = "psx_restore", .function = readPSXimage_FN, .port = 1, .cardType = CARD_TYPE_PSX,
     .imagePath = "mass0:card.mcr", .infoPath = "", .heldFile = "card.mcr",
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
    const FolderSnapshot before = snapshot(usb_);
    twk::clearCardCallLog();
    twk::clearConsoleText();

    CardOpRequest r = request(c.port, c.cardType, c.imagePath, c.infoPath);
    EXPECT_EQ(run(c.function, r), status(0, 1, 1));

    EXPECT_TRUE(sameBytes(card0, twk::cardBytes(0))) << "port 0";
    EXPECT_TRUE(sameBytes(card1, twk::cardBytes(1))) << "port 1";
    for (auto call : {twk::CardCall::ReadPage, twk::CardCall::WritePage, twk::CardCall::EraseBlock,
                      twk::CardCall::ReadFrame, twk::CardCall::WriteFrame})
        EXPECT_EQ(cardCalls(call), 0u) << "card call " << static_cast<int>(call);
    expectUntouched(before, usb_);
    EXPECT_NE(iopText().find(c.refusal), std::string::npos) << iopText();
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageInUse, ::testing::ValuesIn(inUseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What is at the names around a make-image of mass0:card.bin: files and
// links of the user's, at the names pending files once had (card.bin.part)
// and have now, and at the image's own name. The make-image writes, renames
// and removes none of them: it makes its image beside them, or is refused
// with them as they were. notes.txt holds the user's notes, earlier.bin an
// earlier image. Each case runs where the host has openat2 and renameat2's
// flags and where it lacks them.
struct NamesCase {
    const char *name;
    void (*setUp)(const fs::path &usb);
    const char *refusal; // nullptr: the image is made
};
void PrintTo(const NamesCase &c, std::ostream *out) { *out << c.name; }

const NamesCase namesCases[] = {
    {.name = "a_link_at_the_old_pending_name",
     .setUp = [](const fs::path &usb) { fs::create_symlink("notes.txt", usb / "card.bin.part"); },
     .refusal = nullptr},
    {.name = "a_hard_link_at_the_old_pending_name",
     .setUp = [](const fs::path &usb) { fs::create_hard_link(usb / "notes.txt", usb / "card.bin.part"); },
     .refusal = nullptr},
    {.name = "the_users_own_file_at_the_old_pending_name",
     .setUp = [](const fs::path &usb) { writeFile(usb / "card.bin.part", patternBytes(100, 8)); },
     .refusal = nullptr},
    {.name = "pending_files_a_stopped_program_left",
     .setUp =
         [](const fs::path &usb) {
             writeFile(usb / "tarnwick-pending-0.part", patternBytes(100, 9));
             writeFile(usb / "tarnwick-pending-1.part", patternBytes(100, 10));
         },
     .refusal = nullptr},
    {.name = "links_at_the_pending_names",
     .setUp =
         [](const fs::path &usb) {
             fs::create_symlink("notes.txt", usb / "tarnwick-pending-0.part");
             fs::create_symlink("nowhere.txt", usb / "tarnwick-pending-1.part");
             fs::create_hard_link(usb / "notes.txt", usb / "tarnwick-pending-2.part");
         },
     .refusal = nullptr},
    {.name = "a_hard_link_at_the_image_name",
     .setUp = [](const fs::path &usb) { fs::create_hard_link(usb / "earlier.bin", usb / "card.bin"); },
     .refusal = nullptr},
    {.name = "a_link_at_the_image_name",
     .setUp = [](const fs::path &usb) { fs::create_symlink("notes.txt", usb / "card.bin"); },
     .refusal = "IOP: writePS2image refused: mass0:card.bin cannot be opened: a symbolic link "
                "(links are not followed)\n"},
    {.name = "a_link_at_the_info_file_name",
     .setUp = [](const fs::path &usb) { fs::create_symlink("notes.txt", usb / "card.mci"); },
     .refusal = "IOP: writePS2image refused: mass0:card.mci cannot be opened: a symbolic link "
                "(links are not followed)\n"},
};

class ImageNames : public ImagePending,
                   public ::testing::WithParamInterface<std::tuple<NamesCase, bool>> {
protected:
    void TearDown() override
    {
        twk::forceStorageFallbacks(false);
        ImagePending::TearDown();
    }
};

TEST_P(ImageNames, TouchNoFileOfAnyoneElse)
{
    const auto &[c, fallbacks] = GetParam();
    twk::forceStorageFallbacks(fallbacks);
    Bytes data = insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    writeFile(usb_ / "notes.txt", patternBytes(64, 6));
    writeFile(usb_ / "earlier.bin", patternBytes(SMALL_CARD_PAGES * PAGE_SIZE, 7));
    c.setUp(usb_);
    const FolderSnapshot before = snapshot(usb_);
    twk::clearConsoleText();

    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    EXPECT_EQ(run(writePS2image_FN, make), c.refusal ? status(0, 1, 1) : status(1000, 1, 0));

    if (c.refusal) {
        expectUntouched(before, usb_);
        EXPECT_NE(iopText().find(c.refusal), std::string::npos) << iopText();
    } else {
        expectUntouched(before, usb_, {"card.bin", "card.mci"});
        EXPECT_TRUE(sameBytes(data, readFile(usb_ / "card.bin")));
        EXPECT_FALSE(fs::is_symlink(usb_ / "card.bin"));
        EXPECT_EQ(readFile(usb_ / "card.mci").size(), INFO_FILE_BYTES);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageNames,
                         ::testing::Combine(::testing::ValuesIn(namesCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_fallbacks" : "");
                         });

// Two make-images whose names once met (one into card.bin.part, the pending
// name the other's image card.bin once had): whatever their order, each image
// holds its own card.
TEST_F(ImagePending, MakeImagesWhoseNamesOnceMetKeepTheirOwnCards)
{
    Bytes ps2 = insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    Bytes psx = insertPatterned(1, CardKind::PSX, 0, 2);
    CardOpRequest intoPart = request(1, CARD_TYPE_PSX, "mass0:card.bin.part");
    CardOpRequest intoImage = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    for (bool partFirst : {true, false}) {
        SCOPED_TRACE(partFirst ? "card.bin.part first" : "card.bin first");
        ASSERT_EQ(run(writePSXimage_FN, partFirst ? intoPart : request(1, CARD_TYPE_PSX, "mass0:x.mcr")),
                  status(1000, 1, 0));
        ASSERT_EQ(run(writePS2image_FN, intoImage), status(1000, 1, 0));
        if (!partFirst) {
            ASSERT_EQ(run(writePSXimage_FN, intoPart), status(1000, 1, 0));
        }
        EXPECT_TRUE(sameBytes(psx, readFile(usb_ / "card.bin.part")));
        EXPECT_TRUE(sameBytes(ps2, readFile(usb_ / "card.bin")));
    }
}

// Where the image and info file are put in place, one of the file manager's
// calls fails: the sync before a rename, a rename, a remove. The image goes in
// place first. A make-image that cannot put both in place fails with the
// earlier pair as it was, together (no earlier file: none), and a line that
// says so; one that could not remove what it replaced succeeds, and a line
// says where the earlier file stays. Each case runs with and without earlier
// files, where the host has renameat2's flags and where it lacks them.
struct PlaceCase {
    const char *name;
    twk::FaultKind kind;
    std::uint64_t nth; // the call of the kind that fails, counted from the placing
    bool succeeds;
    // Lines, with an earlier pair and without one ("" when none).
    const char *withEarlier;
    const char *withoutEarlier;
    // Left under a pending name: the earlier image (with an earlier pair).
    bool earlierImageLeft = false;
};
void PrintTo(const PlaceCase &c, std::ostream *out) { *out << c.name; }

// The lines of a file that cannot be put in place, with or without earlier
// files: the image's, and the info file's, after which the image goes back.
const char *const IMAGE_NOT_PLACED = "IOP: writePS2image failed: mass0:card.bin cannot be put in "
                                     "place: the device failed (input/output error)\n";
const char *const INFO_NOT_PLACED =
    "IOP: writePS2image failed: mass0:card.mci cannot be put in place: the device failed "
    "(input/output error)\nIOP: writePS2image: mass0:card.bin is back as it was before\n";

const PlaceCase placeCases[] = {
    {.name = "image_not_synced", .kind = twk::FaultKind::FileSync, .nth = 1, .succeeds = false,
     .withEarlier = IMAGE_NOT_PLACED, .withoutEarlier = IMAGE_NOT_PLACED},
    {.name = "image_not_renamed", .kind = twk::FaultKind::FileRename, .nth = 1, .succeeds = false,
     .withEarlier = IMAGE_NOT_PLACED, .withoutEarlier = IMAGE_NOT_PLACED},
    {.name = "info_file_not_synced", .kind = twk::FaultKind::FileSync, .nth = 2, .succeeds = false,
     .withEarlier = INFO_NOT_PLACED, .withoutEarlier = INFO_NOT_PLACED},
    {.name = "info_file_not_renamed", .kind = twk::FaultKind::FileRename, .nth = 2,
     .succeeds = false,
     .withEarlier = INFO_NOT_PLACED, .withoutEarlier = INFO_NOT_PLACED},
    {.name = "earlier_image_not_removed", .kind = twk::FaultKind::FileRemove, .nth = 2,
     .succeeds = true,
     .withEarlier = "IOP: writePS2image: the earlier mass0:card.bin could not be removed: it stays "
                    "as mass0:tarnwick-pending-0.part\n",
     .withoutEarlier = "", .earlierImageLeft = true},
    {.name = "earlier_info_file_not_removed", .kind = twk::FaultKind::FileRemove, .nth = 1,
     .succeeds = true,
     .withEarlier = "IOP: writePS2image: the earlier mass0:card.mci could not be removed: it stays "
                    "as mass0:tarnwick-pending-1.part\n",
     .withoutEarlier = ""},
};

class ImagePlacing
    : public ImagePending,
      public ::testing::WithParamInterface<std::tuple<PlaceCase, bool, bool>> {
protected:
    void TearDown() override
    {
        twk::forceStorageFallbacks(false);
        ImagePending::TearDown();
    }
};

TEST_P(ImagePlacing, KeepsTheEarlierPairTogetherAndSaysWhatIsWhere)
{
    const auto &[c, earlier, fallbacks] = GetParam();
    twk::forceStorageFallbacks(fallbacks);
    Bytes data = insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    const Bytes earlierImage = patternBytes(SMALL_CARD_PAGES * PAGE_SIZE, 3);
    const Bytes earlierInfo = patternBytes(INFO_FILE_BYTES, 4);
    if (earlier) {
        writeFile(usb_ / "card.bin", earlierImage);
        writeFile(usb_ / "card.mci", earlierInfo);
    }
    // The operation's own calls before the placing: none of these kinds.
    twk::injectFault(c.kind, c.nth);
    twk::clearConsoleText();

    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    EXPECT_EQ(run(writePS2image_FN, make), status(1000, 1, c.succeeds ? 0 : 1));

    std::vector<std::string> names{"card.bin", "card.mci"};
    if (c.succeeds) {
        EXPECT_TRUE(sameBytes(data, readFile(usb_ / "card.bin")));
        EXPECT_EQ(readFile(usb_ / "card.mci").size(), INFO_FILE_BYTES);
    } else if (earlier) {
        EXPECT_TRUE(sameBytes(earlierImage, readFile(usb_ / "card.bin")));
        EXPECT_TRUE(sameBytes(earlierInfo, readFile(usb_ / "card.mci")));
    } else {
        names.clear();
    }
    const std::string lines = earlier ? c.withEarlier : c.withoutEarlier;
    if (earlier && c.succeeds && lines.find("tarnwick-pending-") != std::string::npos) {
        std::string left = c.earlierImageLeft ? "tarnwick-pending-0.part" : "tarnwick-pending-1.part";
        names.push_back(left);
        EXPECT_TRUE(sameBytes(c.earlierImageLeft ? earlierImage : earlierInfo, readFile(usb_ / left)));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folderNames(usb_), names);
    std::string log = iopText();
    if (!lines.empty()) {
        EXPECT_NE(log.find(lines), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("could not be put back"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImagePlacing,
                         ::testing::Combine(::testing::ValuesIn(placeCases), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_over_earlier_files" : "") +
                                    (std::get<2>(info.param) ? "_fallbacks" : "");
                         });

// What the lines of a make-image say is so: whatever another program does to
// the files meanwhile (renames or removes the earlier image, puts a file at
// the image's name) and however the placing fails, each line names files that
// exist and says where they are, and no line says what is not so.
enum class Holds { NewImage, NewInfo, EarlierImage, EarlierInfo };
struct LinesCase {
    const char *name;
    bool earlier;   // an earlier image and info file
    bool fallbacks; // the host lacks renameat2's flags
    void (*setUp)(const fs::path &usb); // faults, and what happens meanwhile
    bool succeeds;
    std::vector<std::string> lines; // said, in this order
    const char *notSaid;
    std::vector<std::pair<std::string, Holds>> files; // the folder afterwards
};
void PrintTo(const LinesCase &c, std::ostream *out) { *out << c.name; }

// The third open of a make-image is its first new file's: the earlier files
// are held by then.
constexpr std::uint64_t FIRST_PENDING_OPEN = 3;

const LinesCase linesCases[] = {
    {.name = "earlier_image_renamed_meanwhile", .earlier = true, .fallbacks = false,
     .setUp =
         [](const fs::path &usb) {
             twk::injectAction(twk::FaultKind::FileOpen, FIRST_PENDING_OPEN,
                               [usb] { fs::rename(usb / "card.bin", usb / "moved.bin"); });
         },
     .succeeds = true, .lines = {}, .notSaid = "tarnwick-pending-",
     .files = {{"card.bin", Holds::NewImage}, {"card.mci", Holds::NewInfo},
               {"moved.bin", Holds::EarlierImage}}},
    {.name = "earlier_image_removed_meanwhile_and_the_info_file_not_placed", .earlier = true,
     .fallbacks = false,
     .setUp =
         [](const fs::path &usb) {
             twk::injectAction(twk::FaultKind::FileOpen, FIRST_PENDING_OPEN,
                               [usb] { fs::remove(usb / "card.bin"); });
             twk::injectFault(twk::FaultKind::FileRename, 2);
         },
     .succeeds = false,
     .lines = {"IOP: writePS2image failed: mass0:card.mci cannot be put in place: the device "
               "failed (input/output error)\n",
               "IOP: writePS2image: the new mass0:card.bin is removed: its earlier file was "
               "renamed or removed while the image was made\n"},
     .notSaid = "could not be put back", .files = {{"card.mci", Holds::EarlierInfo}}},
    {.name = "a_file_appears_at_the_image_name", .earlier = false, .fallbacks = false,
     .setUp =
         [](const fs::path &usb) {
             twk::injectAction(twk::FaultKind::FileOpen, FIRST_PENDING_OPEN,
                               [usb] { writeFile(usb / "card.bin", patternBytes(100, 9)); });
         },
     .succeeds = true,
     .lines = {"IOP: writePS2image: mass0:card.bin appeared while the image was made and is "
               "replaced\n"},
     .notSaid = "never replaced",
     .files = {{"card.bin", Holds::NewImage}, {"card.mci", Holds::NewInfo}}},
    // The exchange's second move (the new image to its name) fails, and so
    // does the move that would put the parked earlier image back.
    {.name = "exchange_cannot_put_the_earlier_image_back", .earlier = true, .fallbacks = true,
     .setUp = [](const fs::path &) { twk::injectFault(twk::FaultKind::FileMove, 2, 2); },
     .succeeds = false,
     .lines = {"): not put back after the failed exchange: the file that was here stays as "
               "mass0:.tarnwick-exchange-0 (Input/output error)\n",
               "IOP: writePS2image failed: mass0:card.bin cannot be put in place: a move could "
               "not be undone (the console's line above says where each file is)\n"},
     .notSaid = "could not be put back",
     .files = {{".tarnwick-exchange-0", Holds::EarlierImage}, {"card.mci", Holds::EarlierInfo}}},
    // The info file is not placed; putting the earlier image back, the
    // exchange's second move (the earlier image to its name) fails, and so
    // does the one that would bring the new image back: the first three moves
    // placed the image.
    {.name = "exchange_cannot_undo_the_put_back", .earlier = true, .fallbacks = true,
     .setUp =
         [](const fs::path &) {
             twk::injectFault(twk::FaultKind::FileRename, 2);
             twk::injectFault(twk::FaultKind::FileMove, 5, 2);
         },
     .succeeds = false,
     .lines = {"IOP: writePS2image failed: mass0:card.mci cannot be put in place: the device "
               "failed (input/output error)\n",
               "): not put back after the failed exchange: the file that was here stays as "
               "mass0:.tarnwick-exchange-0 (Input/output error)\n",
               "IOP: writePS2image: mass0:card.bin could not be put back: a move could not be "
               "undone (the console's line above says where each file is)\n"},
     .notSaid = "it holds the new file",
     .files = {{".tarnwick-exchange-0", Holds::NewImage}, {"card.mci", Holds::EarlierInfo},
               {"tarnwick-pending-0.part", Holds::EarlierImage}}},
};

class ImageLines : public ImagePending, public ::testing::WithParamInterface<LinesCase> {
protected:
    void TearDown() override
    {
        twk::forceStorageFallbacks(false);
        ImagePending::TearDown();
    }
};

TEST_P(ImageLines, SayWhatIsSoAndWhereEachFileIs)
{
    const LinesCase &c = GetParam();
    twk::forceStorageFallbacks(c.fallbacks);
    const Bytes data = insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    const Bytes earlierImage = patternBytes(SMALL_CARD_PAGES * PAGE_SIZE, 3);
    const Bytes earlierInfo = patternBytes(INFO_FILE_BYTES, 4);
    if (c.earlier) {
        writeFile(usb_ / "card.bin", earlierImage);
        writeFile(usb_ / "card.mci", earlierInfo);
    }
    c.setUp(usb_);
    twk::clearConsoleText();

    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    EXPECT_EQ(run(writePS2image_FN, make), status(1000, 1, c.succeeds ? 0 : 1));

    std::vector<std::string> names;
    for (const auto &[name, holds] : c.files) {
        SCOPED_TRACE(name);
        names.push_back(name);
        const Bytes bytes = readFile(usb_ / name);
        switch (holds) {
        case Holds::NewImage:
            EXPECT_TRUE(sameBytes(data, bytes));
            break;
        case Holds::NewInfo:
            EXPECT_EQ(bytes.size(), INFO_FILE_BYTES);
            EXPECT_NE(bytes, earlierInfo);
            break;
        case Holds::EarlierImage:
            EXPECT_TRUE(sameBytes(earlierImage, bytes));
            break;
        case Holds::EarlierInfo:
            EXPECT_TRUE(sameBytes(earlierInfo, bytes));
            break;
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folderNames(usb_), names);
    const std::string log = iopText();
    std::size_t at = 0;
    for (const std::string &line : c.lines) {
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "in\n" << log;
    }
    EXPECT_EQ(log.find(c.notSaid), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageLines, ::testing::ValuesIn(linesCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The new image and info file take the permission bits of the earlier files
// they replace, and their owner and group (root may give them any): a private
// backup stays private, a user's image stays the user's. Without an earlier
// file a new one follows the umask, as any file made there. A make-image that
// cannot put its files in place leaves the earlier ones' bits and owners as
// they were. Each case runs where the host has renameat2's flags and where it
// lacks them.
struct Attributes {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool operator==(const Attributes &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Attributes &a)
{
    return out << std::oct << "mode " << a.mode << std::dec << ", owner " << a.owner << ":" << a.group;
}
constexpr uid_t ANOTHER_USER = 1234;
constexpr gid_t ANOTHER_GROUP = 1234;

struct AttributesCase {
    const char *name;
    std::optional<Attributes> image = std::nullopt; // the earlier files' (none: no earlier file)
    std::optional<Attributes> info = std::nullopt;
    bool infoNotPlaced = false; // the info file's rename fails
};
void PrintTo(const AttributesCase &c, std::ostream *out) { *out << c.name; }

const AttributesCase attributesCases[] = {
    {.name = "no_earlier_files"},
    {.name = "private_files_of_another_user",
     .image = Attributes{0600, ANOTHER_USER, ANOTHER_GROUP},
     .info = Attributes{0600, ANOTHER_USER, ANOTHER_GROUP}},
    {.name = "each_file_its_own",
     .image = Attributes{0640, 0, ANOTHER_GROUP}, .info = Attributes{0604, ANOTHER_USER, 0}},
    {.name = "an_earlier_image_only", .image = Attributes{0600, ANOTHER_USER, ANOTHER_GROUP}},
    {.name = "not_placed_keeps_the_earlier_ones",
     .image = Attributes{0600, ANOTHER_USER, ANOTHER_GROUP},
     .info = Attributes{0640, ANOTHER_USER, ANOTHER_GROUP}, .infoNotPlaced = true},
};

class ImageAttributes : public ImagePending,
                        public ::testing::WithParamInterface<std::tuple<AttributesCase, bool>> {
protected:
    void TearDown() override
    {
        twk::forceStorageFallbacks(false);
        ImagePending::TearDown();
    }
    static Attributes attributesOf(const fs::path &path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return Attributes{info.st_mode & 07777, info.st_uid, info.st_gid};
    }
};

TEST_P(ImageAttributes, NewFilesTakeTheEarlierFilesModeAndOwner)
{
    const auto &[c, fallbacks] = GetParam();
    twk::forceStorageFallbacks(fallbacks);
    insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    // What a new file gets in the folder: the umask's bits, this user's owner.
    const fs::path probe = usb_ / "probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const Attributes fresh = attributesOf(probe);
    fs::remove(probe);
    const std::pair<const char *, std::optional<Attributes>> files[] = {{"card.bin", c.image},
                                                                        {"card.mci", c.info}};
    for (const auto &[name, earlier] : files) {
        if (!earlier)
            continue;
        writeFile(usb_ / name, patternBytes(INFO_FILE_BYTES, 3));
        if (::chown((usb_ / name).c_str(), earlier->owner, earlier->group) != 0)
            GTEST_SKIP() << "files of another owner need root";
        ASSERT_EQ(::chmod((usb_ / name).c_str(), earlier->mode), 0);
    }
    if (c.infoNotPlaced)
        twk::injectFault(twk::FaultKind::FileRename, 2);

    CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:card.bin", "mass0:card.mci");
    EXPECT_EQ(run(writePS2image_FN, make), status(1000, 1, c.infoNotPlaced ? 1 : 0));

    for (const auto &[name, earlier] : files) {
        SCOPED_TRACE(name);
        if (c.infoNotPlaced) {
            EXPECT_TRUE(sameBytes(patternBytes(INFO_FILE_BYTES, 3), readFile(usb_ / name)));
            EXPECT_EQ(attributesOf(usb_ / name), *earlier);
        } else {
            EXPECT_EQ(attributesOf(usb_ / name), earlier.value_or(fresh));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageAttributes,
                         ::testing::Combine(::testing::ValuesIn(attributesCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_fallbacks" : "");
                         });

// Where the host does not offer openat2 or renameat2's flags, whatever it
// answers for them (a kernel without them, a sandbox's filter that refuses
// calls it does not know, a file system without the flags), a restore reads
// its image, and a make-image puts its files in place over earlier files and
// at free names, leaving nothing else behind.
class ImageNewerCalls : public ImagePending,
                        public ::testing::WithParamInterface<twk::test::NewerCallAnswer> {
protected:
    void TearDown() override
    {
        twk::answerNewerCalls(0, 0);
        ImagePending::TearDown();
    }
};

TEST_P(ImageNewerCalls, RestoreAndMakeImageWork)
{
    twk::answerNewerCalls(GetParam().openat2, GetParam().renameat2);
    insertPatterned(0, CardKind::PS2, SMALL_CARD_PAGES, 1);
    const Bytes earlierImage = patternBytes(SMALL_CARD_PAGES * PAGE_SIZE, 3);
    writeFile(usb_ / "card.bin", earlierImage);
    writeFile(usb_ / "card.mci", patternBytes(INFO_FILE_BYTES, 4));

    EXPECT_EQ(run(readPS2image_FN, request(0, CARD_TYPE_PS2, "mass0:card.bin")), status(1000, 1, 0))
        << iopText();
    EXPECT_TRUE(sameBytes(earlierImage, pageData(twk::cardBytes(0))));
    for (const std::string name : {"card", "new"}) {
        SCOPED_TRACE(name);
        CardOpRequest make = request(0, CARD_TYPE_PS2, "mass0:" + name + ".bin", "mass0:" + name + ".mci");
        EXPECT_EQ(run(writePS2image_FN, make), status(1000, 1, 0)) << iopText();
        EXPECT_TRUE(sameBytes(earlierImage, readFile(usb_ / (name + ".bin"))));
        EXPECT_EQ(readFile(usb_ / (name + ".mci")).size(), INFO_FILE_BYTES);
    }
    EXPECT_EQ(folderNames(usb_),
              (std::vector<std::string>{"card.bin", "card.mci", "new.bin", "new.mci"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, ImageNewerCalls, ::testing::ValuesIn(twk::test::NEWER_CALL_ANSWERS),
                         [](const auto &info) { return std::string(info.param.name); });

// A path of the longest length a request holds, 255 characters on its device:
// its pending name, in the same folder, is short, and the image is made.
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
