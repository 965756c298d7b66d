// tarnwick in a real window on an X server of its own (Xvfb): the main menu
// read back from the server's pixels (xwd) equals the frame the console shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::string TARNWICK = std::string(TWK_BIN_DIR) + "/tarnwick";
constexpr int FRAME_WIDTH = 640, FRAME_HEIGHT = 512;
// Room around the window so that it opens at full size (the window keeps
// 80 pixels of the desktop free on each axis), centred with no window manager.
constexpr int SCREEN_WIDTH = FRAME_WIDTH + 80, SCREEN_HEIGHT = FRAME_HEIGHT + 80;
constexpr int FIRST_DISPLAY = 70, LAST_DISPLAY = 199;
// Where a local X server makes its socket and its lock for a display number.
const std::string X_SOCKET_PREFIX = "/tmp/.X11-unix/X";
const std::string X_LOCK_PREFIX = "/tmp/.X";
const std::string X_LOCK_SUFFIX = "-lock";
constexpr std::size_t PS2_8MB_FILE_BYTES = 16384 * 528; // pages with their spare bytes
// The main menu's fade-in is over well before this many vertical blanks.
constexpr int MENU_SETTLE_VBLANKS = 150;
constexpr int SHOTS = 5, SHOT_GAP_VBLANKS = 7;

std::string shotName(int shot)
{
    return "menu" + std::to_string(shot) + ".png";
}

Bytes readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t be32(const Bytes &b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A program started with an environment, its output into files of a folder.
pid_t start(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnv,
            const fs::path &log)
{
    std::vector<std::string> environment = extraEnv;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("TARNWICK_", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
            entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            environment.push_back(entry);
    }
    std::vector<std::string> args = arguments;
    std::vector<char *> argv, envp;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

int stop(pid_t pid)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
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

TEST(Window, TheMainMenuShownInAnXWindowIsTheConsolesFrame)
{
    twk::test::TempFolder folder("twk-window");
    const fs::path dir = folder.path();
    fs::create_directories(dir / "hdd" / "__common");
    fs::create_directories(dir / "usb");
    {
        std::ofstream card(dir / "card.ps2", std::ios::binary);
        card << std::string(PS2_8MB_FILE_BYTES, '\xff');
        std::ofstream pad(dir / "pad.txt");
        // Several shots: one taken while the program is between two drawing
        // queues of a frame shows that frame unfinished.
        pad << "expect doMainMenu()\nwait " << MENU_SETTLE_VBLANKS << "\n";
        for (int shot = 0; shot < SHOTS; ++shot)
            pad << "shot " << (dir / shotName(shot)).string() << "\nwait " << SHOT_GAP_VBLANKS << "\n";
        pad << "wait 100000\n";
    }

    // A display number no other server holds.
    int number = FIRST_DISPLAY;
    while (number <= LAST_DISPLAY && (fs::exists(X_SOCKET_PREFIX + std::to_string(number)) ||
                                      fs::exists(X_LOCK_PREFIX + std::to_string(number) + X_LOCK_SUFFIX)))
        ++number;
    ASSERT_LE(number, LAST_DISPLAY) << "no free X display number";
    const std::string display = ":" + std::to_string(number);
    const std::string screen =
        std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
    pid_t server = start({"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"}, {},
                         dir / "xvfb.txt");
    ASSERT_GT(server, 0) << "cannot start Xvfb";
    bool serverUp =
        twk::test::pollUntil([&] { return fs::exists(X_SOCKET_PREFIX + std::to_string(number)); });

    pid_t program = -1;
    std::vector<Bytes> frames;
    int width = 0, height = 0;
    Xwd shown;
    if (serverUp) {
        program = start({TARNWICK},
                        {"DISPLAY=" + display, "TARNWICK_DISPLAY=window",
                         "TARNWICK_PORT0=" + (dir / "card.ps2").string(), "TARNWICK_PORT1=",
                         "TARNWICK_HDD=" + (dir / "hdd").string(),
                         "TARNWICK_USB=" + (dir / "usb").string(),
                         "TARNWICK_HOST=" + dir.string(), "HOME=" + dir.string(),
                         "XDG_DATA_HOME=" + dir.string(),
                         "TARNWICK_PAD=" + (dir / "pad.txt").string()},
                        dir / "tarnwick.txt");
        if (twk::test::pollUntil([&] { return !readFile(dir / shotName(SHOTS - 1)).empty(); })) {
            std::this_thread::sleep_for(200ms); // a flip or two after the shot
            for (int shot = 0; shot < SHOTS; ++shot)
                frames.push_back(decodePng(readFile(dir / shotName(shot)), &width, &height));
            pid_t grab = start({"xwd", "-root", "-silent", "-display", display, "-out",
                                (dir / "screen.xwd").string()},
                               {}, dir / "xwd.txt");
            int status = -1;
            if (grab > 0)
                waitpid(grab, &status, 0);
            shown.file = readFile(dir / "screen.xwd");
        }
    }
    stop(program);
    stop(server);
    const Bytes log = readFile(dir / "tarnwick.txt");
    const std::string programLog(log.begin(), log.end());
    const Bytes grabLog = readFile(dir / "xwd.txt");
    const std::string grabText(grabLog.begin(), grabLog.end());

    ASSERT_TRUE(serverUp) << "Xvfb did not start";
    ASSERT_EQ(width, FRAME_WIDTH) << programLog;
    ASSERT_EQ(height, FRAME_HEIGHT);
    ASSERT_TRUE(shown.parse()) << "no XWD dump of the screen: " << grabText;
    ASSERT_EQ(shown.width, std::uint32_t(SCREEN_WIDTH));
    const int left = (SCREEN_WIDTH - FRAME_WIDTH) / 2, top = (SCREEN_HEIGHT - FRAME_HEIGHT) / 2;
    // The window shows the main menu, equal to a frame the console showed.
    bool found = false;
    for (const Bytes &frame : frames) {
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
        found = found || (differing == 0 && picture);
    }
    EXPECT_TRUE(found) << "the window does not show a frame of the main menu";
}

} // namespace
