// Tests of the screenshot: the frame read back through VIF1 into numbered TGA files on the host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ee/core/video.h"
#include "ee/ui/screenshot.h"
#include "ee/ui/tga.h"
#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/console/ee_bus.h"
#include "platform/ee/ee_graphics.h"
#include "platform/ee/ee_hardware.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace {

constexpr int W = 640, H = 512;
constexpr size_t HEADER = TGA_HEADER_SIZE;
// Each shot file is an 18-byte header plus 4 bytes per pixel: 18 + 640*512*4 = 1310738.
constexpr size_t FILE_BYTES = HEADER + W * H * 4;
static_assert(FILE_BYTES == 1310738);

using twk::test::readFile;
using twk::test::TempFolder;

class ScreenshotTest : public ::testing::Test {
protected:
    // Boots with the clock at 1000 and the host folder inside the temporary folder. The snap
    // folder is not made here, so each test decides whether shots can be written.
    // screenshotCounter is reset because it is not part of the fixture and would carry over from
    // the last test.
    void SetUp() override
    {
        twk::ConsoleOptions options = twk::test::testConsoleOptions();
        options.clockSpeed = 1000;
        options.hostFolder = host.path();
        console = std::make_unique<twk::test::TestConsole>(options);
        ASSERT_TRUE(console->booted()) << console->error();
        screenshotCounter = 0;
    }

    void makeSnapFolder() { ASSERT_EQ(mkdir(snap().c_str(), 0755), 0); }
    std::string snap() const { return host.path() + "/snap"; }
    std::string shot(const char *name) const { return snap() + "/" + name; }

    // A frame with something in every row: a gradient through the
    // background upload, drawn and flipped as the menus do. Returns the
    // frame the display shows after the next flip, which the screenshot
    // taken before it must hold.
    std::vector<u8> drawFrame(u8 seed)
    {
        // Three bytes per pixel. Red follows x plus the seed, green follows y, and blue is x xor
        // y, so a misplaced row or swapped channels shows up. For example, pixel (3, 5) with seed
        // 40 is 43, 5, 6.
        std::vector<u8> picture(W * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                u8 *p = &picture[(static_cast<size_t>(y) * W + x) * 3];
                p[0] = static_cast<u8>(x + seed);
                p[1] = static_cast<u8>(y);
                p[2] = static_cast<u8>(x ^ y);
            }
        // record.pixels points into this vector, so the picture is kept in the fixture and not in
        // a local that ends with this call.
        background = picture;
        GkTexture record{};
        record.width = W;
        record.height = H;
        record.psm = GK_PSM_CT24;
        record.pixels = background.data();
        // Uploads straight into the current context's screen buffer, so the picture becomes the
        // frame itself.
        record.vramAddress = gsGlobal->screenBuffer[gsGlobal->primContext];
        gkTextureSetBufferWidth(&record);
        gkClear(gsGlobal, gkColour(0, 0, 0, 0x80));
        gkTextureUpload(gsGlobal, &record);
        gkSyncFlip(gsGlobal);
        gkQueueExecute(gsGlobal);
        return picture;
    }

    // Compares the header byte for byte, then each pixel as blue, green, red and alpha 255 against
    // the RGB input. It stops after five wrong pixels so that a wholly wrong frame does not flood
    // the log.
    static void expectPicture(const std::vector<u8> &file, const std::vector<u8> &rgb)
    {
        ASSERT_EQ(file.size(), FILE_BYTES);
        const u8 header[HEADER] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 2, 0, 2, 32, 0x28};
        EXPECT_TRUE(twk::test::bytesEqual(header, file.data(), HEADER));
        int wrong = 0;
        for (size_t i = 0; i < static_cast<size_t>(W) * H && wrong < 5; ++i) {
            const u8 *p = &file[HEADER + i * 4];
            const u8 *e = &rgb[i * 3];
            if (p[0] != e[2] || p[1] != e[1] || p[2] != e[0] || p[3] != 255) {
                ADD_FAILURE() << "pixel " << i % W << ", " << i / W;
                ++wrong;
            }
        }
    }

    TempFolder host{"twk-shot"};
    std::unique_ptr<twk::test::TestConsole> console;
    std::vector<u8> background;
};

TEST_F(ScreenshotTest, EachShotHoldsTheFrameTheNextFlipShows)
{
    makeSnapFolder();
    initVideo(EDITION_GUI);
    const char *names[] = {"screenshot0000.tga", "screenshot0001.tga", "screenshot0002.tga"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::vector<u8> drawn = drawFrame(static_cast<u8>(40 * i));
        // The shot is taken before the flip. After the flip the display must show the drawn frame,
        // and the file must equal that frame.
        takeScreenshot();
        gkSyncFlip(gsGlobal);
        std::vector<u8> shown;
        ASSERT_TRUE(twk::displayLastFrame(&shown));
        EXPECT_EQ(shown, drawn);
        expectPicture(readFile(shot(names[i])), shown);
    }
    EXPECT_EQ(screenshotCounter, 3);
    EXPECT_TRUE(twk::eeHardwareFaults().empty());
    // The channel and the bus are left as the read-back found them.
    EXPECT_EQ(eeRead32(EE_VIF1_CHCR) & EE_CHCR_START, 0u);
    EXPECT_EQ(eeRead32(EE_VIF1_STAT), 0u);
    EXPECT_EQ(eeRead64(EE_GS_BUSDIR), u64{EE_BUSDIR_HOST_TO_LOCAL});
    EXPECT_EQ(twk::eeConsoleText().find("Problem z VIF1"), std::string::npos);
}

TEST_F(ScreenshotTest, ThePixelsComeOutOfVideoMemory)
{
    makeSnapFolder();
    initVideo(EDITION_GUI);
    std::vector<u8> drawn = drawFrame(0);
    // Behind the kit's back: one pixel of the frame the shot reads.
    const u8 poked[4] = {1, 2, 3, 4};
    // Writes 1, 2, 3, 4 into video memory at pixel (200, 300), which is byte (300*640+200)*4 of
    // the active buffer, without drawing. The shot must show 1, 2, 3 there, so it reads video
    // memory and not the uploaded picture; alpha is still expected to be 255.
    twk::displayWriteVram(gsGlobal->screenBuffer[gsGlobal->activeBuffer] + (300 * W + 200) * 4,
                          poked, 4);
    drawn[(300 * W + 200) * 3] = 1;
    drawn[(300 * W + 200) * 3 + 1] = 2;
    drawn[(300 * W + 200) * 3 + 2] = 3;
    takeScreenshot();
    expectPicture(readFile(shot("screenshot0000.tga")), drawn);
}

TEST_F(ScreenshotTest, WithoutTheSnapFolderNothingIsWrittenAndTheNumberIsUsedUp)
{
    initVideo(EDITION_GUI);
    drawFrame(0);
    // With no snap folder, nothing is written, yet the counter still moves to 1, so the next shot
    // is screenshot0001.
    takeScreenshot();
    EXPECT_FALSE(std::filesystem::exists(snap()));
    EXPECT_EQ(screenshotCounter, 1);
    EXPECT_TRUE(std::filesystem::is_empty(host.path()));

    makeSnapFolder();
    takeScreenshot();
    EXPECT_EQ(readFile(shot("screenshot0001.tga")).size(), FILE_BYTES);

    // Past 9999 the number simply grows to five digits: screenshot10000.tga.
    screenshotCounter = 10000;
    takeScreenshot();
    EXPECT_EQ(readFile(shot("screenshot10000.tga")).size(), FILE_BYTES);
    EXPECT_EQ(screenshotCounter, 10001);
}

TEST_F(ScreenshotTest, WithoutAStripBufferNoShotIsTaken)
{
    makeSnapFolder();
    initVideo(EDITION_GUI);
    drawFrame(0);
    // Take EE memory until a strip no longer fits.
    std::vector<void *> taken;
    // Takes 0x20000-byte blocks aligned to 128 until none is left, so the shot finds no memory for
    // its strip. It then neither writes a file nor advances the counter.
    while (void *block = eeMemalign(128, 0x20000))
        taken.push_back(block);
    takeScreenshot();
    EXPECT_EQ(screenshotCounter, 0);
    EXPECT_TRUE(std::filesystem::is_empty(snap()));
    for (void *block : taken)
        eeFree(block);
    // Once the blocks are freed, the next shot is numbered 0000, because the refused one used no
    // number.
    takeScreenshot();
    EXPECT_EQ(readFile(shot("screenshot0000.tga")).size(), FILE_BYTES);
}

TEST_F(ScreenshotTest, TheCommandLineEditionHasNoChannelToReadBackWith)
{
    makeSnapFolder();
    // This edition sets up no VIF1 channel, so the read-back records a hardware fault saying the
    // channel was never set up.
    initVideo(EDITION_CMD);
    drawFrame(0);
    takeScreenshot();
    const std::vector<std::string> faults = twk::eeHardwareFaults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults[0].find("never set up"), std::string::npos) << faults[0];
    // The file is written all the same, with nothing read back.
    std::vector<u8> file = readFile(shot("screenshot0000.tga"));
    ASSERT_EQ(file.size(), FILE_BYTES);
    // Pixel 1000 has 0 in its blue byte and 255 in its alpha: nothing was read back, yet alpha is
    // still filled in.
    EXPECT_EQ(file[HEADER + 4 * 1000], 0);
    EXPECT_EQ(file[HEADER + 4 * 1000 + 3], 255);
}

} // namespace
