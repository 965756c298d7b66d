// Screenshots taken in the running tarnwick, driven by a pad script: numbered
// files in the host folder's "snap", each equal to the frame the display showed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

const std::string TARNWICK = std::string(TWK_BIN_DIR) + "/tarnwick";
constexpr int W = 640, H = 512;
constexpr std::size_t HEADER = 18;
constexpr std::size_t FILE_BYTES = HEADER + W * H * 4;
constexpr std::size_t PS2_8MB_FILE = std::size_t{twk::test::PS2_PAGES_8MB} * twk::PS2_RAW_PAGE_SIZE;

using twk::test::readFile;

// The red, green, blue rows of a PNG picture as the display saves them
// (8-bit RGB, filter 0 on every row).
Bytes decodePng(const Bytes &file)
{
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 |
               std::uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    Bytes compressed;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        std::uint32_t length = be32(at);
        if (std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8) == "IDAT")
            compressed.insert(compressed.end(), file.begin() + long(at) + 8,
                              file.begin() + long(at) + 8 + length);
        at += 12 + length;
    }
    uLongf size = uLongf(W) * H * 3 + H;
    Bytes raw(size);
    if (uncompress(raw.data(), &size, compressed.data(), compressed.size()) != Z_OK)
        return {};
    Bytes rgb;
    for (int y = 0; y < H; ++y) {
        auto row = raw.begin() + long(y) * (W * 3 + 1);
        rgb.insert(rgb.end(), row + 1, row + 1 + W * 3);
    }
    return rgb;
}

// A screenshot file against the frame the display showed: the header, then
// blue, green, red and alpha 255 for every pixel, top row first.
::testing::AssertionResult sameFrame(const Bytes &tga, const Bytes &rgb)
{
    if (tga.size() != FILE_BYTES)
        return ::testing::AssertionFailure() << "file of " << tga.size() << " bytes";
    const std::uint8_t header[HEADER] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 2, 0, 2, 32, 0x28};
    if (!std::equal(header, header + HEADER, tga.begin()))
        return ::testing::AssertionFailure() << "header differs";
    if (rgb.size() != std::size_t(W) * H * 3)
        return ::testing::AssertionFailure() << "no picture of the display";
    for (std::size_t i = 0; i < std::size_t(W) * H; ++i) {
        const std::uint8_t *p = &tga[HEADER + i * 4];
        const std::uint8_t *e = &rgb[i * 3];
        if (p[0] != e[2] || p[1] != e[1] || p[2] != e[0] || p[3] != 255)
            return ::testing::AssertionFailure() << "pixel " << i % W << ", " << i / W << " differs";
    }
    return ::testing::AssertionSuccess();
}

class ScreenshotRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp = std::make_unique<twk::test::TempFolder>("twk-shots");
        dir = temp->path();
        fs::create_directories(host() / "snap");
        std::ofstream(dir / "card.ps2", std::ios::binary) << std::string(PS2_8MB_FILE, '\xFF');
    }

    void TearDown() override { temp.reset(); }

    fs::path host() const { return dir / "host"; }
    fs::path snap(const char *name) const { return host() / "snap" / name; }

    // Runs tarnwick with the pad script; its exit status.
    int run(const std::vector<std::string> &script)
    {
        twk::test::writePadScript(dir / "pad.txt", script);
        twk::test::Process process;
        process.arguments = {TARNWICK};
        process.environment = {
            {"TARNWICK_DISPLAY", "headless"},
            {"TARNWICK_SPEED", TWK_E2E_SPEED},
            {"TARNWICK_PORT0", (dir / "card.ps2").string()},
            {"TARNWICK_PORT1", ""},
            {"TARNWICK_HDD", ""},
            {"TARNWICK_USB", ""},
            {"TARNWICK_HOST", host().string()},
            {"TARNWICK_PAD", (dir / "pad.txt").string()},
        };
        process.out = dir / "out.txt";
        process.err = dir / "err.txt";
        return twk::test::runProcess(process);
    }

    std::string errors() const
    {
        Bytes err = readFile(dir / "err.txt");
        return std::string(err.begin(), err.end());
    }

    std::unique_ptr<twk::test::TempFolder> temp;
    fs::path dir;
};

TEST_F(ScreenshotRunTest, SelectAndStartHeldSaveNumberedFramesOfTheMenuShown)
{
    // Each press holds the buttons for at least two pad reads: a file each.
    // The menus stand still meanwhile, so every file equals the frame the
    // display saves beside it. A screen reads the pad only once it is fully
    // shown and draws a frame after each read, so a press of a button that it
    // ignores (SQUARE) waits for that frame however slowly the host runs it.
    int status = run({
        "expect doMainMenu()",
        "press SQUARE",
        "shot main.png",
        "press SELECT START",
        "press SELECT START",
        "press CROSS",
        "expect doPS2McMenu()",
        "wait 100",
        "press CROSS",
        "expect doPS2McMenuFormat()",
        "press SQUARE",
        "shot dialog.png",
        "press SELECT START",
    });
    ASSERT_EQ(status, 0) << errors();
    Bytes mainMenu = decodePng(readFile(dir / "main.png"));
    Bytes dialog = decodePng(readFile(dir / "dialog.png"));
    ASSERT_FALSE(mainMenu.empty());
    ASSERT_NE(mainMenu, dialog);
    // Numbered from 0000 without a gap: the main menu's shots, then the
    // dialog's, as many as the program read the pad with both held.
    std::size_t files = 0;
    for (const auto &entry : fs::directory_iterator(host() / "snap")) {
        (void)entry;
        ++files;
    }
    std::size_t mainShots = 0, dialogShots = 0;
    for (std::size_t n = 0; n < files; ++n) {
        char name[48];
        std::snprintf(name, sizeof name, "screenshot%04zu.tga", n);
        Bytes tga = readFile(snap(name));
        if (dialogShots == 0 && sameFrame(tga, mainMenu)) {
            ++mainShots;
        } else {
            EXPECT_TRUE(sameFrame(tga, dialog)) << name;
            ++dialogShots;
        }
    }
    EXPECT_GE(mainShots, 4u);
    EXPECT_GE(dialogShots, 2u);
    EXPECT_EQ(errors().find("hardware fault"), std::string::npos) << errors();
}

TEST_F(ScreenshotRunTest, AShotOnTheProgressScreenShowsTheProgressDialogOverTheCardMenu)
{
    int status = run({
        "expect doMainMenu()",
        "press CROSS",
        "expect doPS2McMenu()",
        "press SQUARE", // the card menu is fully shown (see above)
        "shot menu.png",
        "press CROSS",
        "expect doPS2McMenuFormat()",
        "press CROSS",
        "expect doMcMonitFormat()",
        "press RIGHT",
        "press CROSS",
        "expect doProgressBar()",
        "wait 20",
        "press SELECT START",
        "hold CIRCLE",
        "expect doMcMonitFormat() 100000",
        "release",
        "expect doMainMenu()",
    });
    ASSERT_EQ(status, 0) << errors();
    Bytes menu = decodePng(readFile(dir / "menu.png"));
    Bytes tga = readFile(snap("screenshot0000.tga"));
    ASSERT_EQ(tga.size(), FILE_BYTES);
    ASSERT_FALSE(menu.empty());
    // Beside the dialog the card menu is untouched; inside it the dialog is drawn.
    std::size_t besideDiffer = 0, insideDiffer = 0, inside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::uint8_t *p = &tga[HEADER + (std::size_t(y) * W + x) * 4];
            const std::uint8_t *e = &menu[(std::size_t(y) * W + x) * 3];
            bool same = p[0] == e[2] && p[1] == e[1] && p[2] == e[0];
            if (x < 60)
                besideDiffer += !same;
            if (x >= 120 && x < 520 && y >= 120 && y < 400) {
                ++inside;
                insideDiffer += !same;
            }
        }
    EXPECT_EQ(besideDiffer, 0u);
    EXPECT_GT(insideDiffer, inside / 2);
}

// Each frame with SELECT and START held tries the next numbered file; without
// the folder the console says so once, not once a frame.
TEST_F(ScreenshotRunTest, WithoutTheSnapFolderTheMenusGoOn)
{
    fs::remove(host() / "snap");
    int status = run({
        "expect doMainMenu()",
        "press SELECT START",
        "press SELECT START",
        "press CROSS",
        "expect doPS2McMenu()",
    });
    EXPECT_EQ(status, 0) << errors();
    EXPECT_TRUE(fs::is_empty(host()));
    Bytes out = readFile(dir / "out.txt");
    const std::string log(out.begin(), out.end());
    std::size_t lines = 0;
    for (auto at = log.find("host:snap/"); at != std::string::npos;
         at = log.find("host:snap/", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("console: host:snap/screenshot0000.tga (" + host().string() +
                       "): No such file or directory"),
              std::string::npos)
        << log;
}

} // namespace
