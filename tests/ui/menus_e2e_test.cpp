// tarnwick as a person uses it, run headless with a pad script and a fast
// clock: every road of the menus to its operation, checked on the card and
// image files and on the EE console's trace lines; the unwinding when a card
// goes away; the main menu's port selection following the cards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/card_file.h"
#include "tests/support/cards.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Script = std::vector<std::string>;

const std::string TARNWICK = std::string(TWK_BIN_DIR) + "/tarnwick";
constexpr std::size_t PAGE = PS2_PAGE_SIZE;
constexpr std::size_t RAW_PAGE = twk::PS2_RAW_PAGE_SIZE; // with its spare bytes
constexpr std::size_t PAGES_8MB = twk::test::PS2_PAGES_8MB;
constexpr std::size_t PSX_BYTES = PSX_CARD_SIZE;
constexpr std::size_t PSX_FRAME = PSX_FRAME_SIZE;
// Console vertical blanks an operation may take before its end is missed.
const std::string OPERATION_WAIT = "200000";

using twk::test::readFile;
using twk::test::writeFile;

// Bytes that no format or erase writes: a different value at every offset.
Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; i++)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + seed + i / 4093) % 251 + 1);
    return bytes;
}

Bytes blankPs2(std::size_t pages)
{
    return Bytes(pages * RAW_PAGE, 0xFF);
}

// A PS2 card file's page data, without the spare bytes: what an image holds.
Bytes ps2Data(const Bytes &file)
{
    Bytes data;
    for (std::size_t at = 0; at + RAW_PAGE <= file.size(); at += RAW_PAGE)
        data.insert(data.end(), file.begin() + std::ptrdiff_t(at),
                    file.begin() + std::ptrdiff_t(at + PAGE));
    return data;
}

std::uint32_t le32(const Bytes &b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t le16(const Bytes &b, std::size_t at)
{
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

// Reads a formatted PS2 card file: the superblock in page 0 and the root
// directory's first two entries, "." and "..". Returns what is wrong, or "".
std::string checkPs2Format(const Bytes &file, std::uint32_t clusters)
{
    Bytes data = ps2Data(file);
    if (data.size() < PAGE * 4)
        return "no card data";
    static const char MAGIC[] = "Sony PS2 Memory Card Format 1.2.0.0";
    if (std::memcmp(data.data(), MAGIC, sizeof MAGIC - 1) != 0)
        return "no superblock magic";
    std::uint16_t pageSize = le16(data, 0x28), pagesPerCluster = le16(data, 0x2a);
    if (pageSize != PAGE || pagesPerCluster != 2)
        return "geometry " + std::to_string(pageSize) + "/" + std::to_string(pagesPerCluster);
    if (le32(data, 0x30) != clusters)
        return "clusters per card " + std::to_string(le32(data, 0x30));
    std::size_t rootPage = (le32(data, 0x34) + le32(data, 0x3c)) * pagesPerCluster;
    if ((rootPage + 2) * PAGE > data.size())
        return "root directory outside the card";
    const char *self = reinterpret_cast<const char *>(&data[rootPage * PAGE + 0x40]);
    const char *parent = reinterpret_cast<const char *>(&data[(rootPage + 1) * PAGE + 0x40]);
    if (std::string(self) != "." || std::string(parent) != "..")
        return "root directory entries '" + std::string(self) + "', '" + std::string(parent) + "'";
    return "";
}

// A formatted PSX card: "MC" in the header frame, each directory frame free.
std::string checkPsxFormat(const Bytes &file)
{
    if (file.size() != PSX_BYTES)
        return "size " + std::to_string(file.size());
    if (file[0] != 'M' || file[1] != 'C')
        return "no header";
    for (std::size_t frame = 1; frame < 16; frame++) {
        std::uint32_t state = le32(file, frame * PSX_FRAME);
        if (state != 0xA0)
            return "directory frame " + std::to_string(frame) + " state " + std::to_string(state);
    }
    return "";
}

struct RunResult {
    int exitCode = -1;
    std::vector<std::string> eeLines; // the EE console's lines, IOP lines left out
    std::string err;
};

class MenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp = std::make_unique<twk::test::TempFolder>("twk-menus");
        dir = temp->path();
        fs::create_directories(hdd() / "__common");
        fs::create_directories(usb());
        fs::create_directories(dir / "home");
        env = {
            {"TARNWICK_DISPLAY", "headless"},
            {"TARNWICK_SPEED", TWK_E2E_SPEED},
            {"TARNWICK_PORT0", ""},
            {"TARNWICK_PORT1", ""},
            {"TARNWICK_HDD", hdd().string()},
            {"TARNWICK_USB", usb().string()},
            {"TARNWICK_HOST", (dir / "home").string()},
            {"HOME", (dir / "home").string()},
            {"XDG_DATA_HOME", (dir / "home").string()},
        };
    }

    void TearDown() override { temp.reset(); }

    fs::path hdd() const { return dir / "hdd"; }
    fs::path usb() const { return dir / "usb"; }

    // A card file in the test's folder, in a port from the start.
    fs::path card(int port, const std::string &name, const Bytes &bytes)
    {
        fs::path path = dir / name;
        writeFile(path, bytes);
        env[port == 0 ? "TARNWICK_PORT0" : "TARNWICK_PORT1"] = path.string();
        return path;
    }

    // Runs tarnwick with the pad script (one step a line; it quits at its
    // end), or without a script and with arguments.
    RunResult run(const std::vector<std::string> &script, std::vector<std::string> arguments = {})
    {
        env["TARNWICK_PAD"] = "";
        if (!script.empty()) {
            fs::path scriptPath = dir / "pad.txt";
            twk::test::writePadScript(scriptPath, script);
            env["TARNWICK_PAD"] = scriptPath.string();
        }

        twk::test::Process process;
        process.arguments = {TARNWICK};
        process.arguments.insert(process.arguments.end(), arguments.begin(), arguments.end());
        process.environment = env;
        fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        process.out = out;
        process.err = err;
        RunResult result;
        result.exitCode = twk::test::runProcess(process);
        result.eeLines = twk::test::eeLines(twk::test::readText(out));
        result.err = twk::test::readText(err);
        return result;
    }

    std::unique_ptr<twk::test::TempFolder> temp;
    fs::path dir;
    std::map<std::string, std::string> env;
};

// The screens' trace lines of a run, in order (other console lines left out).
std::vector<std::string> traces(const RunResult &run)
{
    std::vector<std::string> lines;
    for (const std::string &line : run.eeLines)
        if (line.rfind("do", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == "()")
            lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// From the main menu's first frame to the operation's end: the steps that
// lead there, then the confirmation's yes (when there is one), the progress
// screen and a new press once the result is shown.
std::vector<std::string> road(const std::vector<std::string> &steps, const std::string &lastTrace)
{
    std::vector<std::string> script = {"expect doMainMenu()"};
    script.insert(script.end(), steps.begin(), steps.end());
    script.insert(script.end(), {
        "expect doProgressBar()",
        // Held while the operation runs: a new press once the result shows.
        "hold CIRCLE",
        "expect " + lastTrace + " " + OPERATION_WAIT,
        "release",
        "expect doMainMenu()",
    });
    return script;
}

const std::vector<std::string> YES = {"press RIGHT", "press CROSS"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The trace lines of a road: entered screens, then the handlers printing
// their own screen again on the way back to the main menu.
std::vector<std::string> unwound(const std::vector<std::string> &entered)
{
    std::vector<std::string> lines = {"doMainMenu()"};
    for (const std::string &screen : entered)
        lines.push_back(screen + "()");
    lines.push_back("doProgressBar()");
    for (auto it = entered.rbegin(); it != entered.rend(); ++it)
        lines.push_back(*it + "()");
    lines.push_back("doMainMenu()");
    return lines;
}

TEST_F(MenusTest, Ps2FullFormatAtTheCardsOwnSize)
{
    fs::path path = card(0, "card.ps2", blankPs2(PAGES_8MB));
    RunResult r = run(road(Script{"press CROSS", "expect doPS2McMenu()", "press CROSS",
                      "expect doPS2McMenuFormat()", "press CROSS", "expect doMcMonitFormat()"} +
                         YES,
                     "doMcMonitFormat()"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(joined(traces(r)),
              joined(unwound({"doPS2McMenu", "doPS2McMenuFormat", "doMcMonitFormat"})));
    EXPECT_EQ(checkPs2Format(readFile(path), PAGES_8MB / 2), "");
}

TEST_F(MenusTest, Ps2QuickFormatOfA16MbCardAt8Mb)
{
    // Port 0 empty: the main menu selects port 1.
    fs::path path = card(1, "big.ps2", blankPs2(2 * PAGES_8MB));
    RunResult r = run(road(Script{"press CROSS", "expect doPS2McMenu()", "press RIGHT", "press CROSS",
                      "expect doPS2McMenuFormat()", "press LEFT", "press CROSS",
                      "expect doMcMonitFormat()"} +
                         YES,
                     "doMcMonitFormat()"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(joined(traces(r)),
              joined(unwound({"doPS2McMenu", "doPS2McMenuFormat", "doMcMonitFormat"})));
    EXPECT_EQ(checkPs2Format(readFile(path), PAGES_8MB / 2), "");
}

TEST_F(MenusTest, Ps2Unformat)
{
    fs::path path = card(0, "card.ps2", pattern(PAGES_8MB * RAW_PAGE, 7));
    RunResult r = run(road(Script{"press CROSS", "expect doPS2McMenu()", "press DOWN", "press CROSS",
                      "expect doPS2McMenuUnFormat()", "press CROSS",
                      "expect doMcMonitUnFormat()"} +
                         YES,
                     "doMcMonitUnFormat()"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(joined(traces(r)),
              joined(unwound({"doPS2McMenu", "doPS2McMenuUnFormat", "doMcMonitUnFormat"})));
    EXPECT_TRUE(readFile(path) == blankPs2(PAGES_8MB)) << "the card is not erased";
}

struct ImageRoad {
    const char *name;
    const char *device; // "hdd" or "usb"
};
const ImageRoad DEVICES[] = {
    {.name = "hard disk", .device = "hdd"},
    {.name = "USB", .device = "usb"},
};

TEST_F(MenusTest, Ps2MakeImageOnBothDevices)
{
    for (const ImageRoad &device : DEVICES) {
        SCOPED_TRACE(device.name);
        Bytes cardBytes = pattern(PAGES_8MB * RAW_PAGE, 3);
        card(0, "card.ps2", cardBytes);
        bool usbChosen = std::string(device.device) == "usb";
        std::vector<std::string> pick = usbChosen ? Script{"press RIGHT"}
                                                  : Script{};
        RunResult r = run(road(Script{"press CROSS", "expect doPS2McMenu()", "press DOWN", "press DOWN",
                          "press CROSS", "expect doPS2McMenuImageWrite()"} +
                             pick + Script{"press CROSS",
                                                             "expect doPS2McMenuImageWriteSize()",
                                                             "press CROSS"},
                         "doPS2McMenuImageWriteSize()"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joined(traces(r)),
                  joined(unwound({"doPS2McMenu", "doPS2McMenuImageWrite",
                                  "doPS2McMenuImageWriteSize"})));
        fs::path folder = usbChosen ? usb() : hdd() / "__common";
        EXPECT_TRUE(readFile(folder / "memorycard0.bin") == ps2Data(cardBytes));
        Bytes info = readFile(folder / "memorycard0.mci");
        ASSERT_EQ(info.size(), 16u);
        EXPECT_EQ(std::string(info.begin(), info.begin() + 4), "MCI2");
        EXPECT_EQ(le32(info, 12) & 0xff, 0x2bu); // the card flags
    }
}

TEST_F(MenusTest, Ps2RestoreImageFromBothDevices)
{
    for (const ImageRoad &device : DEVICES) {
        SCOPED_TRACE(device.name);
        fs::path path = card(0, "card.ps2", blankPs2(PAGES_8MB));
        bool usbChosen = std::string(device.device) == "usb";
        Bytes image = pattern(PAGES_8MB * PAGE, 11);
        writeFile((usbChosen ? usb() : hdd() / "__common") / "memorycard0.bin", image);
        std::vector<std::string> pick = usbChosen ? Script{"press LEFT"}
                                                  : Script{};
        RunResult r = run(road(Script{"press CROSS", "expect doPS2McMenu()", "press UP", "press CROSS",
                          "expect doPS2McMenuImageRead()"} +
                             pick +
                             Script{"press CROSS",
                                                      "expect doPS2McMenuImageReadMonit()"} +
                             YES,
                         "doPS2McMenuImageReadMonit()"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joined(traces(r)),
                  joined(unwound({"doPS2McMenu", "doPS2McMenuImageRead",
                                  "doPS2McMenuImageReadMonit"})));
        EXPECT_TRUE(ps2Data(readFile(path)) == image);
    }
}

// The PSX roads, on a PSX card and on a PocketStation alike.
struct PsxCard {
    const char *name;
    const char *file;
};
const PsxCard PSX_CARDS[] = {
    {.name = "PSX", .file = "card.mcr"},
    {.name = "PocketStation", .file = "card.pda"},
};

TEST_F(MenusTest, PsxFormatAndUnformat)
{
    for (const PsxCard &kind : PSX_CARDS) {
        SCOPED_TRACE(kind.name);
        fs::path path = card(0, kind.file, pattern(PSX_BYTES, 5));
        RunResult r = run(road(Script{"press CROSS", "expect doPSXMcMenu()", "press CROSS",
                          "expect doPsxMcMonitFormat()"} +
                             YES,
                         "doPsxMcMonitFormat()"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joined(traces(r)), joined(unwound({"doPSXMcMenu", "doPsxMcMonitFormat"})));
        EXPECT_EQ(checkPsxFormat(readFile(path)), "");

        r = run(road(Script{"press CROSS", "expect doPSXMcMenu()", "press DOWN", "press CROSS",
                      "expect doPsxMcMonitUnFormat()"} +
                         YES,
                     "doPsxMcMonitUnFormat()"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joined(traces(r)), joined(unwound({"doPSXMcMenu", "doPsxMcMonitUnFormat"})));
        EXPECT_TRUE(readFile(path) == Bytes(PSX_BYTES, 0)) << "the card is not zeroed";
    }
}

TEST_F(MenusTest, PsxMakeAndRestoreImage)
{
    for (const PsxCard &kind : PSX_CARDS) {
        SCOPED_TRACE(kind.name);
        // Make the image on USB, from port 1.
        Bytes cardBytes = pattern(PSX_BYTES, 9);
        fs::path path = card(1, kind.file, cardBytes);
        RunResult r = run(road(Script{"press CROSS", "expect doPSXMcMenu()", "press DOWN", "press DOWN",
                          "press CROSS", "expect doPSXMcMenuImageWrite()", "press RIGHT",
                          "press CROSS"},
                         "doPSXMcMenuImageWrite()"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joined(traces(r)), joined(unwound({"doPSXMcMenu", "doPSXMcMenuImageWrite"})));
        EXPECT_TRUE(readFile(usb() / "memorycard1.mcr") == cardBytes);

        // Write another image back from the hard disk.
        Bytes image = pattern(PSX_BYTES, 13);
        writeFile(hdd() / "__common" / "memorycard1.mcr", image);
        r = run(road(Script{"press CROSS", "expect doPSXMcMenu()", "press UP", "press CROSS",
                      "expect doPSXMcMenuImageRead()", "press CROSS",
                      "expect doPSXMcMenuImageReadMonit()"} +
                         YES,
                     "doPSXMcMenuImageReadMonit()"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joined(traces(r)), joined(unwound({"doPSXMcMenu", "doPSXMcMenuImageRead",
                                                     "doPSXMcMenuImageReadMonit"})));
        EXPECT_TRUE(readFile(path) == image);
    }
}

// A card pulled, or replaced by one of the other kind, while a confirmation
// is open two dialogs deep: every screen leaves at once, each handler
// printing its own screen on the way back, and the card is left alone.
TEST_F(MenusTest, CardGoneInADialogUnwindsToTheMainMenu)
{
    writeFile(dir / "other.mcr", pattern(PSX_BYTES, 1));
    // The card pulled; the card pulled and a PSX card put in its place at once.
    const Script events[] = {{"pull 0"}, {"pull 0", "insert 0 other.mcr"}};
    for (const Script &event : events) {
        SCOPED_TRACE(event.back());
        Bytes cardBytes = pattern(PAGES_8MB * RAW_PAGE, 2);
        fs::path path = card(0, "card.ps2", cardBytes);
        RunResult r = run(Script{"expect doMainMenu()", "press CROSS", "expect doPS2McMenu()",
                                 "press CROSS", "expect doPS2McMenuFormat()", "press CROSS",
                                 "expect doMcMonitFormat()", "press RIGHT"} +
                          event +
                          Script{"expect doPS2McMenuFormat()", "expect doPS2McMenu()",
                                 "expect doMainMenu()", "wait 50"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joined(traces(r)), joined({"doMainMenu()", "doPS2McMenu()", "doPS2McMenuFormat()",
                                             "doMcMonitFormat()", "doPS2McMenuFormat()",
                                             "doPS2McMenu()", "doMainMenu()"}));
        EXPECT_TRUE(readFile(path) == cardBytes);
    }
}

// The port selection, seen through the card menu that CROSS opens: port 0
// holds a PS2 card, port 1 a PSX card.
TEST_F(MenusTest, MainMenuPortSelectionFollowsTheCards)
{
    writeFile(dir / "again.ps2", blankPs2(PAGES_8MB));
    writeFile(dir / "again.mcr", Bytes(PSX_BYTES, 0));
    card(0, "card.ps2", blankPs2(PAGES_8MB));
    card(1, "card.mcr", Bytes(PSX_BYTES, 0));
    // The card monitor sees a change within 2 s (100 vertical blanks) of
    // console time, once the host runs it: nothing the script can wait for
    // says that it has, so the wait leaves a loaded host a second of its own
    // time beyond that, even at the tests' fastest console.
    const std::string settle = "wait 1100";
    RunResult r = run({
        "expect doMainMenu()",
        "press CROSS", "expect doPS2McMenu()", "press TRIANGLE", "expect doMainMenu()",
        // Port 0 pulled: port 1 is selected, and stays so when port 0 is back.
        "pull 0", settle, "press CROSS", "expect doPSXMcMenu()", "press TRIANGLE",
        "expect doMainMenu()",
        "insert 0 again.ps2", settle, "press CROSS", "expect doPSXMcMenu()", "press TRIANGLE",
        "expect doMainMenu()",
        // LEFT goes to the other port.
        "press LEFT", "press CROSS", "expect doPS2McMenu()", "press TRIANGLE",
        "expect doMainMenu()",
        // No card at all: CROSS does nothing; a card comes back and is selected.
        "pull 0", "pull 1", settle, "press CROSS", "press RIGHT", "wait 50",
        "insert 1 again.mcr", settle, "press CROSS", "expect doPSXMcMenu()", "press TRIANGLE",
        "expect doMainMenu()",
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(joined(traces(r)),
              joined({"doMainMenu()", "doPS2McMenu()", "doMainMenu()", "doPSXMcMenu()",
                      "doMainMenu()", "doPSXMcMenu()", "doMainMenu()", "doPS2McMenu()",
                      "doMainMenu()", "doPSXMcMenu()", "doMainMenu()"}));
}

// The hard disk without a partition to mount: the progress screen shows the
// failure and the card is left as it was.
TEST_F(MenusTest, ImageOnAMissingHardDiskFailsWithoutTouchingTheCard)
{
    env["TARNWICK_HDD"] = "";
    Bytes cardBytes = pattern(PSX_BYTES, 4);
    fs::path path = card(0, "card.mcr", cardBytes);
    RunResult r = run(road(Script{"press CROSS", "expect doPSXMcMenu()", "press UP", "press CROSS",
                      "expect doPSXMcMenuImageRead()", "press CROSS",
                      "expect doPSXMcMenuImageReadMonit()"} +
                         YES,
                     "doPSXMcMenuImageReadMonit()"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(path) == cardBytes);
}

// With a command on its command line tarnwick is tarnwick_cmd: no menus.
TEST_F(MenusTest, ACommandRunsInsteadOfTheMenus)
{
    fs::path path = card(0, "card.ps2", blankPs2(PAGES_8MB));
    struct {
        std::string argument;
        int exitCode;
    } commands[] = {
        {.argument = "-nformat", .exitCode = 0},
        {.argument = "-restore_img=mass0:missing.bin", .exitCode = 2},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command.argument);
        RunResult r = run({}, {command.argument});
        EXPECT_EQ(r.exitCode, command.exitCode) << r.err;
        EXPECT_EQ(joined(traces(r)), "doProgressCmd()\n"); // the command's progress, no menu
    }
    EXPECT_EQ(checkPs2Format(readFile(path), PAGES_8MB / 2), "");
}

} // namespace
