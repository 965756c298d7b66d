// tarnwick_cmd as a user runs it: one process per command, on card files and folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/card_file.h"
#include "tests/support/bytes.h"
#include "tests/support/cards.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

const std::string CMD = std::string(TWK_BIN_DIR) + "/tarnwick_cmd";
const std::uint32_t PS2_PAGES = twk::test::PS2_PAGES_8MB;
const std::size_t PS2_PAGE = PS2_PAGE_SIZE;
const std::size_t PS2_RAW_PAGE = twk::PS2_RAW_PAGE_SIZE; // with its spare bytes
const std::size_t PSX_CARD_BYTES = PSX_CARD_SIZE;

using twk::test::describeDifference;
using twk::test::eeLines;
using twk::test::readFile;
using twk::test::readText;
using twk::test::writeFile;

struct CmdRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

enum class Kind { PS2, PSX, PDA };

struct KindInfo {
    const char *name;
    const char *cardFile;
    const char *imageFile;
};

KindInfo info(Kind kind)
{
    switch (kind) {
    case Kind::PS2:
        return {"PS2", "card.ps2", "card.bin"};
    case Kind::PSX:
        return {"PSX", "card.mcr", "card.mcr"};
    case Kind::PDA:
        break;
    }
    return {"PocketStation", "card.pda", "pda.mcr"};
}

void PrintTo(Kind kind, std::ostream *out)
{
    *out << info(kind).name;
}

// The card's data as an image holds it: PS2 pages without their spare bytes.
std::vector<std::uint8_t> cardData(Kind kind, const std::vector<std::uint8_t> &file)
{
    if (kind != Kind::PS2)
        return file;
    std::vector<std::uint8_t> data;
    for (std::size_t page = 0; page * PS2_RAW_PAGE < file.size(); ++page) {
        auto begin = file.begin() + std::ptrdiff_t(page * PS2_RAW_PAGE);
        data.insert(data.end(), begin, begin + std::ptrdiff_t(PS2_PAGE));
    }
    return data;
}

// A blank card file: PS2 pages erased to 0xFF, spare bytes included; zeroed
// PSX frames.
std::vector<std::uint8_t> blankCard(Kind kind)
{
    if (kind == Kind::PS2)
        return std::vector<std::uint8_t>(PS2_PAGES * PS2_RAW_PAGE, 0xFF);
    return std::vector<std::uint8_t>(PSX_CARD_BYTES, 0x00);
}

// A temporary world for one test: the card files and the folders behind the
// hard disk, the USB device and the host.
class CmdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp = std::make_unique<twk::test::TempFolder>("twk-cmd");
        dir = temp->path();
        fs::create_directories(dir / "hdd" / "__common");
        fs::create_directories(dir / "usb");
        fs::create_directories(dir / "host");
        fs::create_directories(dir / "home");
        env = {
            {"TARNWICK_DISPLAY", "headless"},
            {"TARNWICK_PORT0", ""},
            {"TARNWICK_PORT1", ""},
            {"TARNWICK_HDD", (dir / "hdd").string()},
            {"TARNWICK_USB", (dir / "usb").string()},
            {"TARNWICK_HOST", (dir / "host").string()},
            {"TARNWICK_PAD", ""},
            // Defaults must never reach the user's own data folder.
            {"HOME", (dir / "home").string()},
            {"XDG_DATA_HOME", (dir / "home").string()},
        };
    }

    void TearDown() override { temp.reset(); }

    fs::path insert(int port, Kind kind)
    {
        fs::path card = dir / (std::to_string(port) + info(kind).cardFile);
        writeFile(card, blankCard(kind));
        env[port == 0 ? "TARNWICK_PORT0" : "TARNWICK_PORT1"] = card.string();
        return card;
    }

    // tarnwick_cmd with the arguments; its standard output goes to outFd when
    // given, else to a file that finish() reads.
    twk::test::Process process(const std::vector<std::string> &arguments, int outFd = -1)
    {
        twk::test::Process process;
        process.arguments = wrapper;
        process.arguments.push_back(CMD);
        process.arguments.insert(process.arguments.end(), arguments.begin(), arguments.end());
        process.environment = env;
        process.out = dir / "stdout.txt";
        process.outFd = outFd;
        process.err = dir / "stderr.txt";
        return process;
    }

    // Starts tarnwick_cmd (see process()). -1 when it could not be started.
    pid_t start(const std::vector<std::string> &arguments, int outFd = -1)
    {
        return twk::test::startProcess(process(arguments, outFd));
    }

    // The run's result once it has ended with exitCode.
    CmdRun ended(int exitCode)
    {
        if (exitCode == twk::test::NO_EXIT)
            return CmdRun{};
        return CmdRun{exitCode, readText(dir / "stdout.txt"), readText(dir / "stderr.txt")};
    }

    // Waits for a started run. exitCode is 128 + the signal for a run ended
    // by a signal, as a shell reports it.
    CmdRun finish(pid_t pid) { return ended(twk::test::waitForProcess(pid)); }

    CmdRun run(const std::vector<std::string> &arguments) { return finish(start(arguments)); }

    // Waits for a started run, for at most the deadline: a run still going
    // then is killed and reported as hanging (exitCode -1).
    CmdRun finishWithin(pid_t pid, std::chrono::seconds deadline)
    {
        return ended(twk::test::waitForProcess(pid, deadline));
    }

    std::unique_ptr<twk::test::TempFolder> temp;
    fs::path dir;
    std::map<std::string, std::string> env;
    std::vector<std::string> wrapper; // a program that runs tarnwick_cmd (setpriv), or none
};

const std::string TITLE = "Tarnwick v1.0 Command Line";
const std::string RULE = "-------------------------------";
const std::string SUCCESS = "Operacja zakonczona sukcesem";
const std::string FAILURE = "Operacja zakonczona niepowodzeniem";
const std::string DONE = "Komenda wykonana!";

// What a command's run prints: the lines before the progress, the progress
// screen's start, percentages every 2 seconds, the final percentage and result.
struct ConsoleShape {
    std::vector<std::string> before; // after "prepareOperationIopCmd"
    std::string operation;           // "" for none
    std::string finalPercentage;
    bool success;
    std::vector<std::string> parse = {}; // before it, from the option parser
};

// "45.3%": one to three digits, a point, one digit, a percent sign.
bool isPercentage(const std::string &line)
{
    std::size_t point = line.find('.');
    if (point == std::string::npos || point < 1 || point > 3 || line.size() != point + 3 ||
        line.back() != '%' || !std::isdigit((unsigned char)line[point + 1]))
        return false;
    for (std::size_t i = 0; i < point; ++i)
        if (!std::isdigit((unsigned char)line[i]))
            return false;
    return true;
}

// Compares the EE lines with the shape, line by line; "" when they match.
std::string mismatch(const CmdRun &run, const ConsoleShape &shape)
{
    std::vector<std::string> want = shape.parse;
    want.push_back("prepareOperationIopCmd");
    want.insert(want.end(), shape.before.begin(), shape.before.end());
    for (const std::string &line : {std::string("doProgressCmd()"), std::string(), std::string(),
                                    TITLE, RULE})
        want.push_back(line);
    if (!shape.operation.empty())
        want.push_back(shape.operation);
    want.push_back("Prosze czekac:");
    want.push_back("0.0%");

    std::vector<std::string> got = eeLines(run.out);
    std::size_t i = 0;
    for (; i < want.size(); ++i) {
        if (i >= got.size() || got[i] != want[i])
            return "line " + std::to_string(i) + ": got \"" + (i < got.size() ? got[i] : "<end>") +
                   "\", want \"" + want[i] + "\"\n" + run.out;
    }
    while (i + 3 < got.size() && isPercentage(got[i]))
        ++i;
    std::vector<std::string> tail = {shape.finalPercentage, shape.success ? SUCCESS : FAILURE,
                                     DONE};
    std::vector<std::string> rest(got.begin() + std::ptrdiff_t(i), got.end());
    if (rest != tail) {
        std::string text = "after the percentages:";
        for (const std::string &line : rest)
            text += " \"" + line + "\"";
        return text + "\n" + run.out;
    }
    return "";
}

ConsoleShape succeeded(const std::string &operation, std::vector<std::string> before = {})
{
    return {before, operation, "100.0%", true};
}

const std::string FORMATTING = "Formatowanie w trakcie";
const std::string UNFORMATTING = "Odformatowywanie w trakcie";
const std::string IMAGING = "Tworzenie obrazu w trakcie";
const std::string RESTORING = "Wgrywanie obrazu w trakcie";

class CardKindTest : public CmdTest, public ::testing::WithParamInterface<Kind> {};

std::string kindName(const ::testing::TestParamInfo<Kind> &param)
{
    std::string name = info(param.param).name;
    return name;
}

// Full and quick format, then unformat, on the card in port 1 and in port 0.
TEST_P(CardKindTest, FormatsAndUnformats)
{
    Kind kind = GetParam();
    fs::path card = insert(1, kind);
    fs::path other = insert(0, kind);
    const std::vector<std::uint8_t> untouched = readFile(other);
    const struct {
        std::vector<std::string> arguments;
        std::string operation;
    } steps[] = {
        {{"-nformat", "-port=1"}, FORMATTING},
        {{"-fformat", "-port=1"}, FORMATTING},
        {{"-unformat", "-port=1"}, UNFORMATTING},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.arguments[0]);
        CmdRun r = run(step.arguments);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(mismatch(r, succeeded(step.operation)), "");

        std::vector<std::uint8_t> data = cardData(kind, readFile(card));
        ASSERT_FALSE(data.empty());
        bool unformat = step.operation == UNFORMATTING;
        if (kind == Kind::PS2 && !unformat)
            EXPECT_EQ(std::string(data.begin(), data.begin() + 28), "Sony PS2 Memory Card Format ");
        else if (!unformat)
            EXPECT_EQ(std::string(data.begin(), data.begin() + 2), "MC");
        else
            EXPECT_EQ(describeDifference(std::vector<std::uint8_t>(
                                                data.size(), kind == Kind::PS2 ? 0xFF : 0x00), data),
                      "");
    }
    EXPECT_EQ(describeDifference(untouched, readFile(other)), "");
}

// An image made on each storage device holds the card's data; restored onto
// an erased card it gives the same data back.
TEST_P(CardKindTest, ImageAndRestoreOnBothDevices)
{
    Kind kind = GetParam();
    fs::path card = insert(0, kind);
    const std::string image = info(kind).imageFile;
    const struct {
        std::string device;
        std::string path;
        fs::path file;
        std::vector<std::string> before;
    } devices[] = {
        {"USB", "mass0:" + image, dir / "usb" / image, {}},
        {"HDD", "hdd0:__common/" + image, dir / "hdd" / "__common" / image,
         {"EE: party: hdd0:__common, file: pfs0:" + image}},
    };

    // A card whose every byte differs from its neighbours.
    std::vector<std::uint8_t> raw = readFile(card);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = std::uint8_t((i * 7 + i / 251) & 0xFF);
    writeFile(card, raw);
    const std::vector<std::uint8_t> blank = blankCard(kind);
    const std::vector<std::uint8_t> data = cardData(kind, raw);

    for (const auto &device : devices) {
        SCOPED_TRACE(device.device);
        writeFile(card, raw);
        CmdRun made = run({"-make_img=" + device.path});
        EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
        EXPECT_EQ(mismatch(made, succeeded(IMAGING, device.before)), "");
        EXPECT_EQ(describeDifference(data, readFile(device.file)), "");
        if (kind == Kind::PS2) {
            fs::path infoFile = device.file;
            infoFile.replace_extension(".mci");
            std::vector<std::uint8_t> infoBytes = readFile(infoFile);
            ASSERT_EQ(infoBytes.size(), 16u);
            EXPECT_EQ(std::string(infoBytes.begin(), infoBytes.begin() + 4), "MCI2");
        }

        writeFile(card, blank);
        CmdRun restored = run({"-restore_img=" + device.path});
        EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
        EXPECT_EQ(mismatch(restored, succeeded(RESTORING, device.before)), "");
        EXPECT_EQ(describeDifference(data, cardData(kind, readFile(card))), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, CardKindTest, ::testing::Values(Kind::PS2, Kind::PSX, Kind::PDA),
                         kindName);

TEST_F(CmdTest, NoCommand)
{
    insert(0, Kind::PS2);
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-no_iopreset", "nformat"}}) {
        CmdRun r = run(arguments);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(eeLines(r.out), std::vector<std::string>{"Brak komendy!"}) << r.out;
    }
}

// Commands that are refused or fail: the progress display ends with the
// failure text and the program with 2.
TEST_F(CmdTest, FailuresExitWithTwo)
{
    std::string tooLong(300, 'x');
    const struct {
        const char *name;
        std::vector<std::string> arguments;
        bool usbPlugged;
        ConsoleShape shape;
    } cases[] = {
        {"no card in the port", {"-nformat", "-port=1"}, true,
         {{"Brak karty w porcie 1!"}, FORMATTING, "0.0%", false}},
        {"port out of range", {"-unformat", "-port=2"}, true,
         {{"Nieprawidlowy port: 2"}, UNFORMATTING, "0.0%", false}},
        {"HDD path without a partition", {"-make_img=hdd0:card.bin"}, true,
         {{"Problem ze sciezka"}, IMAGING, "0.0%", false}},
        {"image path too long", {"-make_img=mass0:" + tooLong}, true,
         {{"Za dluga sciezka obrazu!"}, IMAGING, "0.0%", false}},
        {"missing image", {"-restore_img=mass0:none.bin"}, true,
         {{}, RESTORING, "0.0%", false}},
        {"no USB device", {"-make_img=mass0:card.bin"}, false, {{}, IMAGING, "0.0%", false}},
        {"a second command is ignored", {"-restore_img=mass:none.bin", "-nformat"}, true,
         {{}, RESTORING, "0.0%", false,
          {"Wiecej niz jedna komenda. Ignorowanie pozostalych!"}}},
    };
    insert(0, Kind::PS2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        env["TARNWICK_USB"] = c.usbPlugged ? (dir / "usb").string() : "";
        CmdRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_EQ(mismatch(r, c.shape), "");
    }
}

// A number option that is not a number or does not fit what it sets is
// refused before anything is done: exit 2, one line naming the option, the
// card as it was.
TEST_F(CmdTest, BadNumbersAreRefused)
{
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-nformat", "-port=4294967296"},
         "Liczba poza zakresem w opcji -port=4294967296 (od -2147483648 do 2147483647)"},
        {{"-nformat", "-tpages=4294967296"},
         "Liczba poza zakresem w opcji -tpages=4294967296 (od 0 do 2147483647)"},
        {{"-make_img=mass0:x.bin", "-tpages=-1"},
         "Liczba poza zakresem w opcji -tpages=-1 (od 0 do 2147483647)"},
        {{"-nformat", "-forceps2", "-psize=66048"},
         "Liczba poza zakresem w opcji -psize=66048 (od 0 do 65535)"},
        {{"-unformat", "-forceps2", "-mcflags=0x12b"},
         "Liczba poza zakresem w opcji -mcflags=0x12b (od 0 do 255)"},
        {{"-nformat", "-port=1x"}, "Nieprawidlowa liczba w opcji -port=1x"},
        {{"-nformat", "-tblocks=08"}, "Nieprawidlowa liczba w opcji -tblocks=08"},
        {{"-nformat", "-slot="}, "Nieprawidlowa liczba w opcji -slot="},
    };
    fs::path card = insert(0, Kind::PS2);
    const std::vector<std::uint8_t> before = readFile(card);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        CmdRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_EQ(eeLines(r.out), std::vector<std::string>{c.message}) << r.out;
        EXPECT_EQ(describeDifference(before, readFile(card)), "");
    }
    EXPECT_FALSE(fs::exists(dir / "usb" / "x.bin"));
}

// Block counts whose page count once wrapped: refused, the card untouched.
TEST_F(CmdTest, BlockCountsThatWouldWrapAreRefused)
{
    fs::path card = insert(0, Kind::PS2);
    const std::vector<std::uint8_t> before = readFile(card);
    for (std::string blocks : {"268435456", "268435460"}) {
        SCOPED_TRACE(blocks);
        CmdRun r = run({"-nformat", "-tblocks=" + blocks});
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_EQ(mismatch(r, {{"Za duzo stron w opcji -tblocks=" + blocks + " (najwyzej 2147483647)"},
                               FORMATTING, "0.0%", false}),
                  "");
        EXPECT_EQ(describeDifference(before, readFile(card)), "");
    }
}

// The info file is named after the image's own file name: a dot in a
// folder's name is no extension, nor is a leading dot.
TEST_F(CmdTest, InfoFileTakesTheImageNameOnly)
{
    insert(0, Kind::PS2);
    fs::create_directories(dir / "usb" / "sub.d");
    const std::vector<std::uint8_t> unrelated = {'k', 'e', 'e', 'p'};
    writeFile(dir / "usb" / "sub.mci", unrelated);
    const struct {
        std::string path;
        fs::path image;
        fs::path info;
    } cases[] = {
        {"mass0:sub.d/img", dir / "usb" / "sub.d" / "img", dir / "usb" / "sub.d" / "img.mci"},
        {"mass0:./dotx", dir / "usb" / "dotx", dir / "usb" / "dotx.mci"},
        {"mass0:sub.d/.hidden", dir / "usb" / "sub.d" / ".hidden",
         dir / "usb" / "sub.d" / ".hidden.mci"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        CmdRun r = run({"-make_img=" + c.path});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(fs::file_size(c.image), std::uintmax_t{PS2_PAGES} * PS2_PAGE);
        EXPECT_EQ(readFile(c.info).size(), 16u);
    }
    EXPECT_EQ(readFile(dir / "usb" / "sub.mci"), unrelated);
    EXPECT_FALSE(fs::exists(dir / "usb" / ".mci"));
}

// A card file in a port is never an image or info file, whatever name leads
// to it: the command is refused before any file is opened or cut, the IOP
// console names the port, and the card stays byte for byte.
TEST_F(CmdTest, CardInAPortIsNeverAnImage)
{
    fs::path self = dir / "usb" / "self.ps2";
    fs::path other = dir / "usb" / "other.ps2";
    writeFile(self, blankCard(Kind::PS2));
    writeFile(other, blankCard(Kind::PS2));
    std::vector<std::uint8_t> content = readFile(self);
    for (std::size_t i = 0; i < content.size(); i += 97)
        content[i] = std::uint8_t(i);
    writeFile(self, content);
    env["TARNWICK_PORT0"] = self.string();
    env["TARNWICK_PORT1"] = other.string();
    fs::create_hard_link(self, dir / "usb" / "hard.bin");
    fs::create_symlink("self.ps2", dir / "usb" / "soft.bin");
    fs::create_hard_link(self, dir / "usb" / "info.mci");
    fs::create_hard_link(self, dir / "hdd" / "__common" / "disk.bin");

    const std::string inPort = "the card file in port 0, never opened as a file";
    const struct {
        const char *name;
        std::vector<std::string> arguments;
        std::string refusal;
    } cases[] = {
        {"image of the card onto itself", {"-make_img=mass0:self.ps2"}, inPort},
        {"restore of the card from itself", {"-restore_img=mass0:self.ps2"}, inPort},
        {"hard link", {"-make_img=mass:hard.bin"}, inPort},
        // No link is followed on a device.
        {"symbolic link", {"-restore_img=mass0:soft.bin"},
         "IOP: readPS2image refused: mass0:soft.bin cannot be opened: a symbolic link (links are "
         "not followed)"},
        {"port 1's image over port 0's card", {"-make_img=mass0:self.ps2", "-port=1"}, inPort},
        {"port 1's info file over port 0's card", {"-make_img=mass0:info.bin", "-port=1"}, inPort},
        {"on the hard disk", {"-make_img=hdd0:__common/disk.bin", "-port=1"}, inPort},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CmdRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        EXPECT_EQ(describeDifference(content, readFile(self)), "");
    }
}

// Links that lead out of the hard disk's folder, at the partition or below
// it, are refused: nothing is written or read outside.
TEST_F(CmdTest, HardDiskLinksOutAreRefused)
{
    insert(0, Kind::PS2);
    fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    writeFile(elsewhere / "x.bin", std::vector<std::uint8_t>(std::size_t{PS2_PAGES} * PS2_PAGE, 0));
    const std::vector<std::uint8_t> outside = readFile(elsewhere / "x.bin");
    fs::create_directory_symlink(elsewhere, dir / "hdd" / "evil");
    fs::create_directory_symlink(elsewhere, dir / "hdd" / "__common" / "out");
    for (std::string path : {"hdd0:evil/y.bin", "hdd0:__common/out/y.bin"}) {
        SCOPED_TRACE(path);
        for (std::string option : {"-make_img=", "-restore_img="}) {
            CmdRun r = run({option + path});
            EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        }
        CmdRun restored = run({"-restore_img=" + path.substr(0, path.size() - 5) + "x.bin"});
        EXPECT_EQ(restored.exitCode, 2) << restored.out << restored.err;
    }
    EXPECT_FALSE(fs::exists(elsewhere / "y.bin"));
    EXPECT_FALSE(fs::exists(elsewhere / "y.mci"));
    EXPECT_EQ(readFile(elsewhere / "x.bin"), outside);
    EXPECT_EQ(describeDifference(blankCard(Kind::PS2), readFile(dir / "0card.ps2")), "");
}

// Only regular files are images: a FIFO is refused at once, either way.
TEST_F(CmdTest, FifoIsNoImage)
{
    insert(0, Kind::PS2);
    ASSERT_EQ(::mkfifo((dir / "usb" / "fifo.bin").c_str(), 0600), 0);
    for (std::string option : {"-restore_img=", "-make_img="}) {
        SCOPED_TRACE(option);
        CmdRun r = finishWithin(start({option + "mass0:fifo.bin"}), std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.out.find("console: mass0:fifo.bin (" + (dir / "usb").string() +
                             "): not a regular file"),
                  std::string::npos)
            << r.out;
    }
}

// Another program making the image holds the earlier image it replaces: a
// second make-image of it, and a restore from it, are refused as in use, and
// the earlier image and info file stay as they were.
TEST_F(CmdTest, ImageBeingMadeIsInUse)
{
    fs::path card = insert(0, Kind::PS2);
    const std::vector<std::uint8_t> image = cardData(Kind::PS2, blankCard(Kind::PS2));
    const std::vector<std::uint8_t> info = {'M', 'C', 'I', '2'};
    writeFile(dir / "usb" / "card.bin", image);
    writeFile(dir / "usb" / "card.mci", info);
    twk::test::HeldFile other(dir / "usb" / "card.bin");
    ASSERT_TRUE(other.held());
    const struct {
        std::string argument;
        std::string refusal;
    } cases[] = {
        {"-make_img=mass0:card.bin",
         "IOP: writePS2image refused: mass0:card.bin is in use by another program"},
        {"-restore_img=mass0:card.bin",
         "IOP: readPS2image refused: mass0:card.bin is in use by another program"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        CmdRun r = run({c.argument});
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.out.find(c.refusal + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(readFile(dir / "usb" / "card.bin"), image);
        EXPECT_EQ(readFile(dir / "usb" / "card.mci"), info);
        EXPECT_EQ(describeDifference(blankCard(Kind::PS2), readFile(card)), "");
    }
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that appears at the image's name while the image is made (another
// Tarnwick's new card file, put in its port) is held by that program: the
// make-image fails and leaves it as it is. One that nobody holds is replaced
// as an earlier image would be. The run is held while it makes its pending
// file, after it has found the image's name free.
TEST_F(CmdTest, AFileThatAppearsAtTheImageNameIsReplacedOnlyWhenNobodyHoldsIt)
{
    fs::path card = insert(0, Kind::PS2);
    const std::vector<std::uint8_t> appeared(1000, 0x5A);
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by another program" : "held by nobody");
        fs::remove(dir / "usb" / "card.bin");
        fs::remove(dir / "usb" / "card.mci");
        twk::test::FileHold hold("tarnwick-pending-0.part");
        pid_t pid = hold.start(process({"-make_img=mass0:card.bin"}));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(hold.held()) << "the make-image never made its pending file";
        writeFile(dir / "usb" / "card.bin", appeared);
        std::optional<twk::test::HeldFile> other;
        if (held) {
            other.emplace(dir / "usb" / "card.bin");
            ASSERT_TRUE(other->held());
        }
        hold.release();
        CmdRun r = finish(pid);
        if (held) {
            EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
            EXPECT_NE(r.out.find("IOP: writePS2image failed: mass0:card.bin appeared while the "
                                 "image was made and is not replaced: in use by another program\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(readFile(dir / "usb" / "card.bin"), appeared);
            EXPECT_FALSE(fs::exists(dir / "usb" / "card.mci"));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(describeDifference(cardData(Kind::PS2, readFile(card)),
                                         readFile(dir / "usb" / "card.bin")),
                      "");
        }
        EXPECT_EQ(namesIn(dir / "usb"), held ? std::vector<std::string>{"card.bin"}
                                             : (std::vector<std::string>{"card.bin", "card.mci"}));
    }
}

// Where the host does not offer openat2 or renameat2's flags, whatever it
// answers for them (a kernel without them, an older container runtime whose
// filter answers EPERM for calls it does not know, a file system without the
// flags), a make-image puts its files in place over earlier files and at free
// names, and a restore reads its image. The program starts under a filter
// that gives each answer.
TEST_F(CmdTest, ImagesWhereTheNewestCallsAreNotOffered)
{
    if (!twk::test::answerFilterUnavailable().empty())
        GTEST_SKIP() << twk::test::answerFilterUnavailable();
    fs::path card = insert(0, Kind::PS2);
    std::vector<std::uint8_t> raw = readFile(card);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = std::uint8_t((i * 13 + i / 509) & 0xFF);
    const std::vector<std::uint8_t> data = cardData(Kind::PS2, raw);
    const fs::path usb = dir / "usb";
    for (const twk::test::NewerCallAnswer &answer : twk::test::NEWER_CALL_ANSWERS) {
        if (answer.openat2 == 0 && answer.renameat2 == 0)
            continue; // the host's own answers: every other test
        SCOPED_TRACE(answer.name);
        fs::remove_all(usb);
        fs::create_directories(usb);
        writeFile(usb / "card.bin", cardData(Kind::PS2, blankCard(Kind::PS2)));
        writeFile(usb / "card.mci", {'M', 'C', 'I', '2'});
        writeFile(card, raw);
        for (const std::string name : {"card", "new"}) {
            twk::test::Process make = process({"-make_img=mass0:" + name + ".bin"});
            make.newerCalls = &answer;
            CmdRun r = finish(twk::test::startProcess(make));
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(describeDifference(data, readFile(usb / (name + ".bin"))), "") << name;
        }
        EXPECT_EQ(namesIn(usb), (std::vector<std::string>{"card.bin", "card.mci", "new.bin", "new.mci"}));

        writeFile(card, blankCard(Kind::PS2));
        twk::test::Process restore = process({"-restore_img=mass0:new.bin"});
        restore.newerCalls = &answer;
        CmdRun r = finish(twk::test::startProcess(restore));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(describeDifference(data, cardData(Kind::PS2, readFile(card))), "");
    }
}

// A make-image short of descriptors, wherever one runs short on its way (the
// earlier files' holds, the pending files, their placing): it puts its files
// in place, or fails with a line that says why in words; either way no
// pending file stays behind, the earlier files are kept as they were until
// replaced, and the next make-image into the folder is not refused. The
// limit on open files, set for each run alone, rises from too few to start
// the program to the first that lets the make-image through.
TEST_F(CmdTest, AMakeImageShortOfDescriptorsLeavesNoPendingFile)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime needs descriptors of its own (UBSan opens a pipe
    // to check a pointer, and reports one it could not check as invalid).
    constexpr int LOWEST_LIMIT = 8;
#else
    constexpr int LOWEST_LIMIT = 4;
#endif
    constexpr int HIGHEST_LIMIT = 24;
    fs::path card = insert(0, Kind::PS2);
    const std::vector<std::uint8_t> data = cardData(Kind::PS2, readFile(card));
    const std::vector<std::uint8_t> earlierImage(data.size(), 0x5A);
    const std::vector<std::uint8_t> earlierInfo = {'M', 'C', 'I', '2'};
    const fs::path usb = dir / "usb";
    bool failedForWantOfOne = false, made = false;
    for (int limit = LOWEST_LIMIT; limit <= HIGHEST_LIMIT; ++limit) {
        SCOPED_TRACE("open files limited to " + std::to_string(limit));
        writeFile(usb / "card.bin", earlierImage);
        writeFile(usb / "card.mci", earlierInfo);
        wrapper = {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\""};
        CmdRun r = run({"-make_img=mass0:card.bin"});
        EXPECT_EQ(namesIn(usb), (std::vector<std::string>{"card.bin", "card.mci"}));
        if (r.exitCode == 0) { // and so under every higher limit
            made = true;
            EXPECT_EQ(describeDifference(data, readFile(usb / "card.bin")), "");
            break;
        }
        EXPECT_EQ(readFile(usb / "card.bin"), earlierImage);
        EXPECT_EQ(readFile(usb / "card.mci"), earlierInfo);
        // A run too short of descriptors to start the operation (or to load
        // its libraries) ends in its own way; one that started it fails it
        // with a line that names the reason.
        if (r.out.find("IOP: writePS2imageThread();\n") == std::string::npos)
            continue;
        failedForWantOfOne = true;
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        std::size_t reason = r.out.find(": too many open files\n");
        std::size_t line = r.out.rfind('\n', reason) + 1;
        EXPECT_TRUE(reason != std::string::npos && r.out.compare(line, 19, "IOP: writePS2image ") == 0)
            << r.out;
    }
    EXPECT_TRUE(failedForWantOfOne) << "no limit stopped the make-image on its way";
    EXPECT_TRUE(made) << "no limit let the make-image through";
    wrapper.clear();
    CmdRun r = run({"-make_img=mass0:card.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A card file without write bits goes in write-protected, whoever runs the
// program (root, who could write it, too): an image of it is made, every
// command that writes the card fails and leaves its bytes and its mode.
TEST_F(CmdTest, ReadOnlyCardIsWriteProtected)
{
    const struct {
        const char *name;
        bool withoutOverride; // run without root's power to write any file
    } runs[] = {
        {.name = "as who runs the tests", .withoutOverride = false},
        {.name = "without the power to override permissions", .withoutOverride = true},
    };
    fs::path card = insert(0, Kind::PS2);
    std::vector<std::uint8_t> content = readFile(card);
    for (std::size_t i = 0; i < content.size(); i += 89)
        content[i] = std::uint8_t(i >> 3);
    writeFile(card, content);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(card, readOnly);
    writeFile(dir / "usb" / "in.bin", cardData(Kind::PS2, blankCard(Kind::PS2)));

    for (const auto &how : runs) {
        SCOPED_TRACE(how.name);
        wrapper.clear();
        if (how.withoutOverride && ::geteuid() == 0) {
            if (!fs::exists("/usr/bin/setpriv"))
                continue; // the run as root above covers the rule
            wrapper = {"/usr/bin/setpriv", "--inh-caps=-dac_override",
                       "--bounding-set=-dac_override"};
        }
        CmdRun made = run({"-make_img=mass0:out.bin"});
        EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
        EXPECT_EQ(describeDifference(cardData(Kind::PS2, content), readFile(dir / "usb" / "out.bin")),
                  "");
        for (std::string command :
             {"-nformat", "-fformat", "-unformat", "-restore_img=mass0:in.bin"}) {
            SCOPED_TRACE(command);
            CmdRun r = run({command});
            EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
            EXPECT_NE(r.out.find("a read-only file, inserted write-protected"), std::string::npos);
            EXPECT_NE(r.out.find(card.string() +
                                 ": not written: the card is write-protected (a read-only file)"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find(SUCCESS), std::string::npos);
            EXPECT_EQ(describeDifference(content, readFile(card)), "");
            EXPECT_EQ(fs::status(card).permissions(), readOnly);
        }
    }
}

// A folder without write permission takes no new file: a make-image into it
// is refused with a line that says so of the folder, not of the image file,
// and the earlier image and info file stay as they were.
TEST_F(CmdTest, FolderWithoutWritePermissionIsSaidToBeTheFolders)
{
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "root writes into any folder, and setpriv, which drops that, is missing";
        wrapper = {"/usr/bin/setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override"};
    }
    insert(0, Kind::PS2);
    const fs::path usb = dir / "usb";
    const std::vector<std::uint8_t> image(100, 7), info = {'M', 'C', 'I', '2'};
    writeFile(usb / "card.bin", image);
    writeFile(usb / "card.mci", info);
    fs::permissions(usb, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    CmdRun r = run({"-make_img=mass0:card.bin"});
    fs::permissions(usb, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("console: mass0:tarnwick-pending-0.part (" + usb.string() +
                         "): Permission denied: no new file may be made in its folder\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("IOP: writePS2image refused: the new file for mass0:card.bin cannot be "
                         "made in its folder: permission denied\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("mass0:card.bin cannot be opened"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(usb / "card.bin"), image);
    EXPECT_EQ(readFile(usb / "card.mci"), info);
    EXPECT_EQ(namesIn(usb), (std::vector<std::string>{"card.bin", "card.mci"}));
}

// Lowers this process's file-size limit while it lives, for the programs it
// starts meanwhile: the host refuses their writes past it (EFBIG), as a full
// file system refuses the blocks of a sparse card file that it never gave.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(bytes);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
};

// A file-size limit below the card engine module's size: the module cannot
// be put into its memory file, and a line says so in words before the line
// that the engine's server could not be bound.
TEST_F(CmdTest, FileSizeLimitBelowTheEngineModuleIsSaidAtStart)
{
    // Half the module: its size depends on the build (debug information), and
    // the program's own output, far smaller, still fits.
    const std::uint64_t LIMIT = fs::file_size(std::string(TWK_BIN_DIR) + "/tarnwick_iop.so") / 2;
    insert(0, Kind::PS2);
    pid_t pid = -1;
    {
        FileSizeLimit limit(LIMIT);
        pid = start({"-make_img=mass0:card.bin"});
    }
    CmdRun r = finish(pid);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    const std::string reason = " bytes is not loaded: its memory file cannot hold it (File too "
                               "large): the file-size limit (ulimit -f) is below the module's size\n";
    const std::string unbound = "twkEE: Problem z bindowaniem RPC, ret = 0\n";
    std::size_t said = r.out.find(reason);
    EXPECT_NE(said, std::string::npos) << r.out;
    EXPECT_NE(r.out.rfind("console: loadcore: a module of ", said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(unbound, said), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(dir / "usb"));
}

// A command that met a card write the host refused: failure, exit value 2, a
// line that names the card file in port 0 and the reason, then the engine's.
void expectRefusedWrite(const CmdRun &r, const fs::path &card, const std::string &reason)
{
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("console: mcman: port 0: " + card.string() + ": not written: " + reason +
                         "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("IOP: a write to the card in port 0 was refused: the operation stops\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(SUCCESS), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(FAILURE), std::string::npos) << r.out;
}

// Card writes the host refuses fail the command, wherever they come (the
// first ones, or the last the card file holds): the result is failure, exit
// value 2, and a line names the card file and the host's reason. Also a card
// file another program cuts short while a restore writes it.
TEST_F(CmdTest, RefusedCardWritesFailTheCommand)
{
    const std::uint64_t cardBytes = std::uint64_t{PS2_PAGES} * PS2_RAW_PAGE;
    const char *const TOO_LARGE = "File too large";
    const char *const CUT = "the file is shorter than the card (cut by another program?)";
    const struct {
        const char *name;
        std::string command;
        std::uint64_t limit = 0;  // the file-size limit; 0: none
        bool cutWhileHeld = false; // the card is cut to half while the restore reads its image
        const char *reason;
    } cases[] = {
        {.name = "full format, a quarter in", .command = "-nformat", .limit = cardBytes / 4,
         .reason = TOO_LARGE},
        {.name = "full format, the last page", .command = "-nformat",
         .limit = cardBytes - PS2_RAW_PAGE, .reason = TOO_LARGE},
        {.name = "quick format, the last page", .command = "-fformat",
         .limit = cardBytes - PS2_RAW_PAGE, .reason = TOO_LARGE},
        {.name = "unformat, a quarter in", .command = "-unformat", .limit = cardBytes / 4,
         .reason = TOO_LARGE},
        {.name = "unformat, the last page", .command = "-unformat",
         .limit = cardBytes - PS2_RAW_PAGE, .reason = TOO_LARGE},
        {.name = "restore, a quarter in", .command = "-restore_img=mass0:card.bin",
         .limit = cardBytes / 4, .reason = TOO_LARGE},
        {.name = "restore, the last page", .command = "-restore_img=mass0:card.bin",
         .limit = cardBytes - PS2_RAW_PAGE, .reason = TOO_LARGE},
        {.name = "restore, the card cut short", .command = "-restore_img=mass0:card.bin",
         .cutWhileHeld = true, .reason = CUT},
    };
    fs::path card = insert(0, Kind::PS2);
    std::vector<std::uint8_t> image(std::size_t{PS2_PAGES} * PS2_PAGE);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = std::uint8_t((i * 11 + i / 499) & 0xFF);
    writeFile(dir / "usb" / "card.bin", image);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(card, blankCard(Kind::PS2));
        pid_t pid = -1;
        std::unique_ptr<twk::test::FileHold> hold;
        if (c.cutWhileHeld) {
            hold = std::make_unique<twk::test::FileHold>("card.bin");
            pid = hold->start(process({c.command}));
            ASSERT_TRUE(hold->held()) << "the restore never opened its image";
            hold->step();
            ASSERT_TRUE(hold->held()) << "the restore never read its image";
            ASSERT_EQ(::truncate(card.c_str(), off_t(cardBytes / 2)), 0);
            hold->release();
        } else {
            FileSizeLimit limit(c.limit);
            pid = start({c.command});
        }
        expectRefusedWrite(finish(pid), card, c.reason);
    }
}

// The disk refusing the card file's writes when the command syncs them to it
// at the operation's end (every fdatasync of the program answers EIO): every
// command that writes the card fails with exit value 2 and the lines of a
// refused write. A make-image does not write the card and syncs none.
TEST_F(CmdTest, CardSyncRefusedFailsTheCommand)
{
    if (const std::string &why = twk::test::answerFilterUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        Kind kind;
        const char *command;
        bool writesTheCard = true;
    } cases[] = {
        {.kind = Kind::PS2, .command = "-nformat"},
        {.kind = Kind::PS2, .command = "-fformat"},
        {.kind = Kind::PS2, .command = "-unformat"},
        {.kind = Kind::PS2, .command = "-restore_img=mass0:card.bin"},
        {.kind = Kind::PS2, .command = "-make_img=mass0:made.bin", .writesTheCard = false},
        {.kind = Kind::PSX, .command = "-nformat"},
        {.kind = Kind::PSX, .command = "-fformat"},
        {.kind = Kind::PSX, .command = "-unformat"},
        {.kind = Kind::PSX, .command = "-restore_img=mass0:card.mcr"},
        {.kind = Kind::PSX, .command = "-make_img=mass0:made.mcr", .writesTheCard = false},
    };
    for (Kind kind : {Kind::PS2, Kind::PSX})
        writeFile(dir / "usb" / info(kind).imageFile, cardData(kind, blankCard(kind)));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(info(c.kind).name) + " " + c.command);
        fs::path card = insert(0, c.kind);
        twk::test::Process failingSyncs = process({c.command});
        failingSyncs.syncAnswer = EIO;
        CmdRun r = finish(twk::test::startProcess(failingSyncs));
        if (!c.writesTheCard) {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find(SUCCESS), std::string::npos) << r.out;
            continue;
        }
        expectRefusedWrite(r, card, "the sync to the disk failed: Input/output error");
    }
}

// An image cut short by another program while a restore reads it: the
// restore fails at the page or frame it could not read whole, saying so.
TEST_F(CmdTest, ImageCutShortWhileRestoredFailsTheRestore)
{
    const struct {
        const char *name;
        Kind kind;
        std::uint64_t keep;   // bytes of the image left
        int callsBeforeCut;   // the image's opens and reads let go before the cut
        const char *line;
    } cases[] = {
        {.name = "PS2, emptied", .kind = Kind::PS2, .keep = 0, .callsBeforeCut = 1,
         .line = "IOP: readPS2image failed: the image file ended after 0 of its 16384 pages: it "
                 "was cut short while the card was written"},
        {.name = "PS2, cut inside a page", .kind = Kind::PS2, .keep = 1000 * PS2_PAGE + 100,
         .callsBeforeCut = 1,
         .line = "IOP: readPS2image failed: the image file ended after 1000 of its 16384 pages: "
                 "it was cut short while the card was written"},
        {.name = "PSX, emptied", .kind = Kind::PSX, .keep = 0, .callsBeforeCut = 2,
         .line = "IOP: readPSXimage failed: the image file ended after 0 of its 1024 frames: it "
                 "was cut short while the card was written"},
        {.name = "PSX, cut inside a frame", .kind = Kind::PSX, .keep = 500 * 128 + 10,
         .callsBeforeCut = 2,
         .line = "IOP: readPSXimage failed: the image file ended after 500 of its 1024 frames: "
                 "it was cut short while the card was written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        insert(0, c.kind);
        const fs::path image = dir / "usb" / info(c.kind).imageFile;
        std::vector<std::uint8_t> data(cardData(c.kind, blankCard(c.kind)).size());
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = std::uint8_t((i * 5 + i / 257) & 0xFF);
        writeFile(image, data);
        twk::test::FileHold hold(info(c.kind).imageFile);
        pid_t pid = hold.start(process({"-restore_img=mass0:" + std::string(info(c.kind).imageFile)}));
        for (int i = 0; i < c.callsBeforeCut; ++i) {
            ASSERT_TRUE(hold.held());
            hold.step();
        }
        ASSERT_TRUE(hold.held());
        ASSERT_EQ(::truncate(image.c_str(), off_t(c.keep)), 0);
        hold.release();
        CmdRun r = finish(pid);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line + std::string("\n")), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(SUCCESS), std::string::npos) << r.out;
    }
}

// ---- signals --------------------------------------------------------------------

const std::string WAITING_NOTICE =
    "tarnwick: stopping once the card operation has ended (signal again to stop at once)\n";
const std::string IMAGE_NAME = "big.bin";

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A PS2 image whose every byte differs from its neighbours, and a blank card
// of the same size in port 0 to restore it onto. The restore runs under a
// hold of its image: the program stands still at its calls on the image (its
// open, then each read) until the test lets them go, so that a signal comes
// in the middle of the card operation however slowly the host runs.
class SignalTest : public CmdTest {
protected:
    void SetUp() override
    {
        if (const std::string &why = twk::test::fileHoldUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        CmdTest::SetUp();
        image.resize(std::size_t{PS2_PAGES} * PS2_PAGE);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = std::uint8_t((i * 7 + i / 251) & 0xFF);
        writeFile(dir / "usb" / IMAGE_NAME, image);
        card = insert(0, Kind::PS2);
    }

    // Starts the restore under the hold and waits until it opens its image:
    // the operation then holds the card, with all of its work ahead.
    pid_t startRestore(twk::test::FileHold &hold)
    {
        pid_t pid = hold.start(process({"-restore_img=mass0:" + IMAGE_NAME}));
        EXPECT_TRUE(hold.held()) << "the restore never opened its image";
        return pid;
    }

    // True once the program's standard error says that it waits for the card
    // operation.
    bool noticeGiven() { return occurrences(readText(dir / "stderr.txt"), WAITING_NOTICE) > 0; }

    std::vector<std::uint8_t> image;
    fs::path card;
};

// A signal during a restore lets it write the whole image and print its
// outcome, then ends the program with the signal's status; a second one
// ends it at once.
TEST_F(SignalTest, SignalsWaitForTheCardOperation)
{
    const struct {
        const char *name;
        std::vector<int> signals;
        bool restoreCompletes;
    } cases[] = {
        {.name = "SIGINT", .signals = {SIGINT}, .restoreCompletes = true},
        {.name = "SIGTERM", .signals = {SIGTERM}, .restoreCompletes = true},
        {.name = "SIGHUP", .signals = {SIGHUP}, .restoreCompletes = true},
        {.name = "SIGINT twice", .signals = {SIGINT, SIGINT}, .restoreCompletes = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(card, blankCard(Kind::PS2));
        twk::test::FileHold hold(IMAGE_NAME);
        pid_t pid = startRestore(hold);
        ASSERT_GT(pid, 0);
        // Each signal after the first comes once the program has taken the
        // one before it: two signals sent together may arrive as one.
        for (int signal : c.signals) {
            ::kill(pid, signal);
            ASSERT_TRUE(twk::test::pollUntil([&] { return noticeGiven(); }))
                << readText(dir / "stderr.txt");
        }
        hold.release();
        CmdRun r = finish(pid);
        EXPECT_EQ(r.exitCode, 128 + c.signals.back()) << r.out << r.err;
        EXPECT_EQ(occurrences(r.err, WAITING_NOTICE), 1u) << r.err;
        if (c.restoreCompletes) {
            EXPECT_EQ(describeDifference(image, cardData(Kind::PS2, readFile(card))), "");
            // The user learns that the card is whole: the outcome is printed.
            std::vector<std::string> lines = eeLines(r.out);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), SUCCESS), 1) << r.out;
        }
    }
}

// A run killed outright in the middle of a restore leaves no lock behind:
// the next run takes the card at once.
TEST_F(SignalTest, KilledRunLeavesTheCardFree)
{
    twk::test::FileHold hold(IMAGE_NAME);
    pid_t pid = startRestore(hold);
    ASSERT_GT(pid, 0);
    // Past the open and the first read: the card is erased and the image's
    // first pages are on their way to it.
    hold.step();
    ASSERT_TRUE(hold.held());
    hold.step();
    ASSERT_TRUE(hold.held());
    ::kill(pid, SIGKILL);
    EXPECT_EQ(finish(pid).exitCode, 128 + SIGKILL);
    CmdRun r = run({"-fformat"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Started with standard input, output or error closed (as `<&-`, `>&-` and
// `2>&-` leave them), both programs open /dev/null in its place before
// anything else: the card file never takes the descriptor, so none of their
// lines land in it.
TEST_F(CmdTest, ClosedStandardDescriptorsNeverTakeTheCard)
{
    const std::string menus = std::string(TWK_BIN_DIR) + "/tarnwick";
    ASSERT_TRUE(twk::test::writePadScript(dir / "quit.pad", {"expect doMainMenu()"}));
    // A step that fails says so on standard error.
    ASSERT_TRUE(twk::test::writePadScript(dir / "fail.pad", {"expect never 1"}));
    const int stepFailed = 3;
    const struct {
        const char *name;
        const std::string &program;
        std::vector<std::string> arguments;
        const char *script;
        int exitCode;
    } programs[] = {
        {.name = "make-image", .program = CMD, .arguments = {"-make_img=mass0:card.bin"},
         .script = "", .exitCode = 0},
        {.name = "menus", .program = menus, .arguments = {}, .script = "quit.pad", .exitCode = 0},
        {.name = "menus with a failed step", .program = menus, .arguments = {},
         .script = "fail.pad", .exitCode = stepFailed},
    };
    fs::path card = insert(0, Kind::PS2);
    const std::vector<std::uint8_t> before = readFile(card);
    for (const auto &p : programs) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            SCOPED_TRACE(std::string(p.name) + ", descriptor " + std::to_string(fd) + " closed");
            writeFile(card, before);
            fs::remove(dir / "usb" / "card.bin");
            env["TARNWICK_PAD"] = *p.script ? (dir / p.script).string() : "";
            twk::test::Process started = process(p.arguments);
            std::replace(started.arguments.begin(), started.arguments.end(), CMD, p.program);
            started.closed = {fd};
            CmdRun r = finish(twk::test::startProcess(started));
            EXPECT_EQ(r.exitCode, p.exitCode) << r.out << r.err;
            EXPECT_EQ(describeDifference(before, readFile(card)), "");
            if (!p.arguments.empty()) {
                EXPECT_EQ(describeDifference(cardData(Kind::PS2, before),
                                             readFile(dir / "usb" / "card.bin")),
                          "");
            }
        }
    }
}

// Output read by a program that stops reading (| head): the command still
// runs to its end and reports its status.
TEST_F(CmdTest, ClosedOutputDoesNotStopTheCommand)
{
    fs::path card = insert(0, Kind::PS2);
    std::vector<std::uint8_t> data(std::size_t{PS2_PAGES} * PS2_PAGE);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t((i * 13 + i / 509) & 0xFF);
    writeFile(dir / "usb" / "card.bin", data);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = start({"-restore_img=mass0:card.bin"}, pipeFds[1]);
    ::close(pipeFds[1]);
    char first[1];
    EXPECT_EQ(::read(pipeFds[0], first, sizeof first), 1);
    ::close(pipeFds[0]);
    CmdRun r = finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(describeDifference(data, cardData(Kind::PS2, readFile(card))), "");
}

} // namespace
