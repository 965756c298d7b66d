// tarnwick in a real window on an X server of its own (Xvfb): the main menu
// read back from the server's pixels (xwd) equals the frame the console shows,
// and keys typed into the window (xdotool) drive the menus and pull a card.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/console/card_file.h"
#include "tests/support/cards.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using twk::test::readFile;
using twk::test::XServer;

const std::string TARNWICK = std::string(TWK_BIN_DIR) + "/tarnwick";
constexpr int FRAME_WIDTH = 640, FRAME_HEIGHT = 512;
constexpr int SCREEN_WIDTH = twk::test::X_SCREEN_WIDTH, SCREEN_HEIGHT = twk::test::X_SCREEN_HEIGHT;
constexpr std::size_t PS2_8MB_FILE_BYTES = std::size_t{twk::test::PS2_PAGES_8MB} * twk::PS2_RAW_PAGE_SIZE;
constexpr int SHOTS = 5, SHOT_GAP_VBLANKS = 7;
const std::string WINDOW_TITLE = "^Tarnwick";

std::string shotName(int shot)
{
    return "menu" + std::to_string(shot) + ".png";
}

std::uint32_t be32(const Bytes &b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

using Environment = std::map<std::string, std::string>;

// A program started with an environment that holds no display of the host's,
// its output and errors into the log.
pid_t start(const std::vector<std::string> &arguments, const Environment &environment,
            const fs::path &log)
{
    twk::test::Process process;
    process.arguments = arguments;
    process.environment = environment;
    process.withheld = {"TARNWICK_", "DISPLAY=", "WAYLAND_DISPLAY="};
    process.out = log;
    return twk::test::startProcess(process);
}

// The PNG the console saved (8-bit RGB, filter 0 on every row), as RGB rows.
Bytes decodePng(const Bytes &file, int *width, int *height)
{
    Bytes compressed;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        std::uint32_t length = be32(file, at);
        std::string type(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
        if (type == "IHDR") {
            *width = int(be32(file, at + 8));
            *height = int(be32(file, at + 12));
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), file.begin() + long(at) + 8,
                              file.begin() + long(at + 8 + length));
        }
        at += 12 + length;
    }
    uLongf size = uLongf(*width) * uLongf(*height) * 3 + uLongf(*height);
    Bytes raw(size);
    if (uncompress(raw.data(), &size, compressed.data(), compressed.size()) != Z_OK)
        return {};
    Bytes rgb;
    for (int y = 0; y < *height; ++y) {
        auto row = raw.begin() + long(y) * (*width * 3 + 1) + 1;
        rgb.insert(rgb.end(), row, row + *width * 3);
    }
    return rgb;
}

// The pixel at (x, y) of an XWD dump of a true-colour screen, as red, green, blue.
struct Xwd {
    Bytes file;
    std::uint32_t width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0, lsbFirst = 0;
    std::uint32_t masks[3] = {};
    std::size_t pixels = 0;

    bool parse()
    {
        constexpr std::size_t FIELDS = 25, COLOUR_BYTES = 12;
        if (file.size() < FIELDS * 4)
            return false;
        auto field = [&](int i) { return be32(file, std::size_t(i) * 4); };
        width = field(4);
        height = field(5);
        lsbFirst = field(7) == 0;
        bitsPerPixel = field(11);
        bytesPerLine = field(12);
        masks[0] = field(14);
        masks[1] = field(15);
        masks[2] = field(16);
        pixels = field(0) + std::size_t(field(19)) * COLOUR_BYTES;
        // Pixels of three or four bytes, rows padded.
        return (bitsPerPixel == 24 || bitsPerPixel == 32) &&
               bytesPerLine >= width * (bitsPerPixel / 8) &&
               pixels + std::size_t(bytesPerLine) * height <= file.size();
    }

    void at(int x, int y, std::uint8_t rgb[3]) const
    {
        const unsigned bytes = bitsPerPixel / 8;
        const std::uint8_t *p = file.data() + pixels + std::size_t(y) * bytesPerLine + x * bytes;
        std::uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i)
            v |= std::uint32_t(p[i]) << 8 * (lsbFirst ? i : bytes - 1 - i);
        for (int c = 0; c < 3; ++c)
            rgb[c] = std::uint8_t((v & masks[c]) >> __builtin_ctz(masks[c]));
    }
};

// True when the screen's dump shows, in the middle, one of the frames (RGB
// rows of the given size) that is a picture of the main menu.
bool showsAFrame(Xwd shown, const std::vector<Bytes> &frames, int width, int height)
{
    const std::size_t frameBytes = std::size_t(FRAME_WIDTH) * FRAME_HEIGHT * 3;
    if (width != FRAME_WIDTH || height != FRAME_HEIGHT || !shown.parse() ||
        shown.width != std::uint32_t(SCREEN_WIDTH) || shown.height != std::uint32_t(SCREEN_HEIGHT))
        return false;
    const int left = (SCREEN_WIDTH - FRAME_WIDTH) / 2, top = (SCREEN_HEIGHT - FRAME_HEIGHT) / 2;
    for (const Bytes &frame : frames) {
        if (frame.size() != frameBytes)
            continue;
        int differing = 0;
        for (int y = 0; y < FRAME_HEIGHT; ++y)
            for (int x = 0; x < FRAME_WIDTH; ++x) {
                std::uint8_t rgb[3];
                shown.at(left + x, top + y, rgb);
                differing +=
                    std::memcmp(rgb, &frame[(std::size_t(y) * FRAME_WIDTH + x) * 3], 3) != 0;
            }
        // The main menu is a picture, not one colour.
        const bool picture =
            std::memcmp(&frame[0],
                        &frame[(FRAME_HEIGHT / 2 * FRAME_WIDTH + FRAME_WIDTH / 2) * 3], 3) != 0;
        if (differing == 0 && picture)
            return true;
    }
    return false;
}

// tarnwick in a window on the display, with a blank 8 MB card in port 0 and
// everything else in the folder; its output into tarnwick.txt there.
pid_t startTarnwick(const fs::path &dir, const std::string &display, Environment environment)
{
    fs::create_directories(dir / "hdd" / "__common");
    fs::create_directories(dir / "usb");
    {
        std::ofstream card(dir / "card.ps2", std::ios::binary);
        card << std::string(PS2_8MB_FILE_BYTES, '\xff');
    }
    const Environment window = twk::test::windowProgramEnvironment(display, dir, dir / "card.ps2");
    environment.insert(window.begin(), window.end());
    return start({TARNWICK}, environment, dir / "tarnwick.txt");
}

TEST(Window, TheMainMenuShownInAnXWindowIsTheConsolesFrame)
{
    twk::test::TempFolder folder("twk-window");
    const fs::path dir = folder.path();
    {
        std::ofstream pad(dir / "pad.txt");
        // Several shots: one taken while the program is between two drawing
        // queues of a frame shows that frame unfinished. The main menu draws a
        // frame after each pad read, so a press of a button it ignores
        // (SQUARE) waits for its first frames however slowly the host runs.
        pad << "expect doMainMenu() " << twk::test::SCRIPT_EXPECT_LIMIT << "\npress SQUARE\n";
        for (int shot = 0; shot < SHOTS; ++shot)
            pad << "shot " << (dir / shotName(shot)).string() << "\nwait " << SHOT_GAP_VBLANKS << "\n";
        pad << "wait 100000\n";
    }

    XServer x(dir);
    pid_t program = -1;
    std::vector<Bytes> frames;
    int width = 0, height = 0;
    Xwd shown;
    if (x.up) {
        program = startTarnwick(dir, x.display, {{"TARNWICK_PAD", (dir / "pad.txt").string()}});
        if (twk::test::pollUntil([&] { return !readFile(dir / shotName(SHOTS - 1)).empty(); })) {
            for (int shot = 0; shot < SHOTS; ++shot)
                frames.push_back(decodePng(readFile(dir / shotName(shot)), &width, &height));
            // The window shows a shot's frame a flip or two after the shot:
            // the screen is read back until it does.
            twk::test::pollUntil([&] {
                pid_t grab = start({"xwd", "-root", "-silent", "-display", x.display, "-out",
                                    (dir / "screen.xwd").string()},
                                   {}, dir / "xwd.txt");
                twk::test::waitForProcess(grab);
                shown.file = readFile(dir / "screen.xwd");
                return showsAFrame(shown, frames, width, height);
            });
        }
    }
    twk::test::stopProcess(program);
    x.stop();
    const Bytes log = readFile(dir / "tarnwick.txt");
    const std::string programLog(log.begin(), log.end());
    const Bytes grabLog = readFile(dir / "xwd.txt");
    const std::string grabText(grabLog.begin(), grabLog.end());

    ASSERT_TRUE(x.up) << "Xvfb did not start";
    ASSERT_EQ(width, FRAME_WIDTH) << programLog;
    ASSERT_EQ(height, FRAME_HEIGHT);
    ASSERT_TRUE(shown.parse()) << "no XWD dump of the screen: " << grabText;
    ASSERT_EQ(shown.width, std::uint32_t(SCREEN_WIDTH));
    EXPECT_TRUE(showsAFrame(shown, frames, width, height))
        << "the window does not show a frame of the main menu";
}

// How many lines of the program's output say exactly `line`.
int linesSaying(const fs::path &log, const std::string &line)
{
    std::ifstream in(log);
    int count = 0;
    for (std::string got; std::getline(in, got);)
        count += got == line;
    return count;
}

// Runs a program to its end; true when it exits 0.
bool run(const std::vector<std::string> &arguments, const Environment &env, const fs::path &log)
{
    return twk::test::waitForProcess(start(arguments, env, log)) == 0;
}

// A key typed into the program's window, given the keyboard focus first as a
// window manager would: held down until the program has done what it leads
// to, as a person holds a key until the screen answers; true when it has.
bool typeKey(const fs::path &dir, const std::string &display, const std::string &key,
             const std::function<bool()> &answered)
{
    const Environment env = {{"DISPLAY", display}};
    const fs::path log = dir / "xdotool.txt";
    bool typed = run({"xdotool", "search", "--sync", "--name", WINDOW_TITLE, "windowfocus",
                      "--sync"},
                     env, log) &&
                 run({"xdotool", "keydown", key}, env, log) && twk::test::pollUntil(answered);
    return run({"xdotool", "keyup", key}, env, log) && typed;
}

TEST(Window, KeysTypedIntoTheWindowDriveTheMenus)
{
    twk::test::TempFolder folder("twk-window-keys");
    const fs::path dir = folder.path();
    // A screen takes no keys while it fades in. Each menu's first read of the
    // pad comes after its fade: the script presses a button the menu ignores
    // (SQUARE) and then saves a picture, which tells the test that the menu
    // now takes keys.
    const std::vector<std::string> script = {
        "expect doMainMenu()",  "press SQUARE", "shot " + (dir / "main.png").string(),
        "expect doPS2McMenu()", "press SQUARE", "shot " + (dir / "card.png").string(),
        "expect doMainMenu()",  "press SQUARE", "shot " + (dir / "back.png").string(),
        "wait 100000000",
    };
    ASSERT_TRUE(twk::test::writePadScript(dir / "pad.txt", script));
    XServer x(dir);
    ASSERT_TRUE(x.up) << "Xvfb did not start";
    pid_t program = startTarnwick(dir, x.display, {{"TARNWICK_PAD", (dir / "pad.txt").string()}});
    const fs::path log = dir / "tarnwick.txt";

    auto takesKeys = [&](const std::string &picture) {
        return twk::test::pollUntil([&] { return !readFile(dir / picture).empty(); });
    };
    auto saying = [&](const std::string &line, int times) {
        return [&log, line, times] { return linesSaying(log, line) >= times; };
    };
    bool menu = takesKeys("main.png");
    bool cardMenu = menu && typeKey(dir, x.display, "Return", saying("doPS2McMenu()", 1));
    bool backAgain = cardMenu && takesKeys("card.png") &&
                     typeKey(dir, x.display, "Escape", saying("doMainMenu()", 2));
    // F1 pulls the card out of port 0, and the title says so.
    bool pulled = backAgain && takesKeys("back.png") && typeKey(dir, x.display, "F1", [&] {
                      return run({"xdotool", "search", "--name", "port 0: no card"},
                                 {{"DISPLAY", x.display}}, dir / "xdotool.txt");
                  });
    twk::test::stopProcess(program);
    const Bytes output = readFile(log);
    const std::string programLog(output.begin(), output.end());
    EXPECT_TRUE(menu) << programLog;
    EXPECT_TRUE(cardMenu) << "Enter did not open the card menu: " << programLog;
    EXPECT_TRUE(backAgain) << "Escape did not go back to the main menu: " << programLog;
    EXPECT_TRUE(pulled) << "F1 did not pull the card: " << programLog;
}

} // namespace
