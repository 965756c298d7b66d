// Fades and the thanks screen's fake crash, on a booted console, checked on
// the factors drawn and on frames read back from the display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ee/core/time_base.h"
#include "ee/core/video.h"
#include "ee/ui/screen.h"
#include "ee/ui/thanks.h"
#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/ee/ee_graphics.h"
#include "tests/support/test_console.h"

namespace {

constexpr int WIDTH = 640;
constexpr u32 SQUARE = 64;

// A white square texture drawn over the whole screen, tinted red (layer A)
// or green (layer B) and faded by the layer's factor.
alignas(16) u8 whitePixels[SQUARE * SQUARE * 4];
GkTexture white;

struct Drawn {
    float factor;
    u32 at; // timerNow() when the layer was queued
    std::vector<u8> shownBefore; // the frame on screen when it was queued
};
std::vector<Drawn> drawnA, drawnB;

s32 uploadWhite(void)
{
    gkVramClear(gsGlobal);
    white.vramAddress = gkVramAlloc(gsGlobal, gkTextureSize(SQUARE, SQUARE, GK_PSM_CT32),
                                    GK_ALLOC_TEXTURE);
    gkTextureUpload(gsGlobal, &white);
    return 1;
}

u8 alphaOf(float factor)
{
    return (u8)(factor * 128.0f + 0.5f);
}

void drawTinted(float factor, u8 red, u8 green)
{
    gkPrimSpriteTexture(gsGlobal, &white, 0, 0, 0, 0, 0, WIDTH, 512, 0, SQUARE, SQUARE,
                        gkColour(red, green, 0, alphaOf(factor)));
}

void drawA(float factor)
{
    std::vector<u8> shown;
    twk::displayLastFrame(&shown);
    drawnA.push_back({factor, timerNow(), shown});
    drawTinted(factor, 0x80, 0);
}

void drawB(float factor)
{
    drawnB.push_back({factor, timerNow(), {}});
    drawTinted(factor, 0, 0x80);
}

const Layer layerA = {uploadWhite, drawA};
const Layer layerB = {uploadWhite, drawB};

class FadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(console.booted()) << console.error();
        initTimer();
        initVideo(EDITION_GUI);
        memset(whitePixels, 0xff, sizeof(whitePixels));
        for (size_t i = 3; i < sizeof(whitePixels); i += 4)
            whitePixels[i] = 0x80;
        white = GkTexture{};
        white.width = white.height = SQUARE;
        white.psm = GK_PSM_CT32;
        white.pixels = whitePixels;
        gkTextureSetBufferWidth(&white);
        drawnA.clear();
        drawnB.clear();
    }
    // Stepped: a fade has the same frames whatever the host's load.
    twk::test::TestConsole console{twk::test::steppedTestConsoleOptions()};
};

TEST_F(FadeTest, FactorGrowsWithTheTimeBaseAndStopsBelowOne)
{
    const Layer *layers[] = {&layerA};
    const s32 roles[] = {FADE_IN};
    u32 start = timerNow();
    runFade(FADE_MENU_UNITS, layers, roles, 1);
    u32 end = timerNow();

    // 0.6 s at 50 frames a second at most.
    ASSERT_GE(drawnA.size(), 3u);
    ASSERT_LE(drawnA.size(), 31u);
    EXPECT_GE(end - start, FADE_MENU_UNITS);
    EXPECT_LT(drawnA.back().factor, 1.0f);
    for (size_t i = 0; i < drawnA.size(); i++) {
        // The factor is the time since the fade began over its duration, read
        // just before the frame was queued.
        float sinceStart = (float)(drawnA[i].at - start) / (float)FADE_MENU_UNITS;
        EXPECT_LE(drawnA[i].factor, sinceStart + 1e-4f) << "frame " << i;
        if (i > 0) {
            float sincePrevious = (float)(drawnA[i - 1].at - start) / (float)FADE_MENU_UNITS;
            EXPECT_GE(drawnA[i].factor, sincePrevious) << "frame " << i;
            EXPECT_GT(drawnA[i].factor, drawnA[i - 1].factor) << "frame " << i;
        }
    }
}

// Layer A (red) fades out under layer B (green) fading in; each frame read
// back shows A's red at its factor, covered by B at its own.
TEST_F(FadeTest, CrossFadeDrawsBothLayersWithTheirFactors)
{
    const Layer *layers[] = {&layerA, &layerB};
    const s32 roles[] = {FADE_OUT, FADE_IN};
    runFade(FADE_MENU_UNITS, layers, roles, 2);
    ASSERT_EQ(drawnA.size(), drawnB.size());
    ASSERT_GE(drawnA.size(), 3u);

    // What pass i queued is on screen while pass i + 2 is being queued.
    for (size_t i = 0; i + 2 < drawnA.size(); i++) {
        SCOPED_TRACE(i);
        float a = drawnA[i].factor, b = drawnB[i].factor;
        EXPECT_NEAR(a + b, 1.0f, 1e-6f);
        const std::vector<u8> &frame = drawnA[i + 2].shownBefore;
        ASSERT_EQ(frame.size(), (size_t)WIDTH * 512 * 3);
        const u8 *pixel = &frame[(256 * WIDTH + 320) * 3];
        float alphaA = alphaOf(a) / 128.0f, alphaB = alphaOf(b) / 128.0f;
        EXPECT_NEAR(pixel[0], 255.0f * alphaA * (1.0f - alphaB), 3.0f);
        EXPECT_NEAR(pixel[1], 255.0f * alphaB, 3.0f);
        EXPECT_EQ(pixel[2], 0);
    }
}

// One frame of the fake crash at an elapsed time, shown and read back.
std::vector<u8> crashFrame(u32 elapsed)
{
    gkVramClear(gsGlobal);
    romFont->align = GK_ALIGN_LEFT;
    romFont->spacing = 0.35f;
    gkFontUpload(gsGlobal, romFont);
    gkClear(gsGlobal, gkColour(0, 0, 0, 0));
    drawCrashJoke(elapsed);
    gkSyncFlip(gsGlobal);
    gkQueueExecute(gsGlobal);
    gkSyncFlip(gsGlobal);
    std::vector<u8> rgb;
    twk::displayLastFrame(&rgb);
    return rgb;
}

int litPixels(const std::vector<u8> &rgb, int x0, int y0, int x1, int y1)
{
    int lit = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            lit += rgb[(y * WIDTH + x) * 3] > 0x40;
    return lit;
}

TEST_F(FadeTest, FakeCrashLinesAppearStrictlyAfterTheirTimes)
{
    struct Line {
        u32 after;
        int x0, y0, x1, y1; // a box that only this line draws into
    } lines[] = {
        {.after = 60000, .x0 = 20, .y0 = 130, .x1 = 300, .y1 = 150},  // "Blad w trakcie..."
        {.after = 150000, .x0 = 20, .y0 = 154, .x1 = 300, .y1 = 174}, // "Karta moze byc..."
        {.after = 300000, .x0 = 20, .y0 = 178, .x1 = 300, .y1 = 198}, // "Proba odzyskania..."
        {.after = 340000, .x0 = 20, .y0 = 202, .x1 = 120, .y1 = 222}, // "Prosze czekac"
        {.after = 780000, .x0 = 20, .y0 = 250, .x1 = 300, .y1 = 270}, // "Taki niewinny zarcik ;)"
    };
    for (const Line &line : lines) {
        SCOPED_TRACE(line.after);
        EXPECT_EQ(litPixels(crashFrame(line.after), line.x0, line.y0, line.x1, line.y1), 0);
        EXPECT_GT(litPixels(crashFrame(line.after + 1), line.x0, line.y0, line.x1, line.y1), 0);
    }
    // The growing row of colons: the first strictly after 4.8 s, one more at
    // 5.2 s, 5.6 s, ... up to seven, then no more.
    auto row = [](u32 elapsed) { return litPixels(crashFrame(elapsed), 236, 202, 322, 222); };
    int before = row(480000);
    EXPECT_GT(row(480001), before);
    before = row(480001);
    for (u32 colon = 2; colon <= 7; colon++) {
        u32 at = 440000 + 40000 * colon;
        EXPECT_EQ(row(at - 1), before) << at;
        int after = row(at);
        EXPECT_GT(after, before) << at;
        before = after;
    }
    EXPECT_EQ(row(1280000), before);
    // The title is there from the start; nine colons stand from 7.2 s on.
    EXPECT_GT(litPixels(crashFrame(0), 56, 20, 300, 40), 0);
    std::vector<u8> full = crashFrame(1280000);
    EXPECT_GT(litPixels(full, 310, 202, 322, 222), 0);
    EXPECT_EQ(litPixels(full, 336, 202, 400, 222), 0);
}

} // namespace
