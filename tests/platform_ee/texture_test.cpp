// Tests of the kit's textures: sizes, video memory, uploads and the pixel rules of sprites.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/display.h"
#include "platform/ee/ee_graphics.h"
#include "tests/support/test_console.h"

namespace {

using twk::test::TestConsole;

constexpr int W = twk::SCREEN_WIDTH;
constexpr u32 FRAME_BYTES = W * twk::SCREEN_HEIGHT * 4;
constexpr u8 NEUTRAL = 0x80;
constexpr u8 OPAQUE = 0x80;

using Rgba = std::array<int, 4>;

// A picture of 32-bit texels in the kit's byte order, 16-byte aligned.
struct Picture {
    u32 width, height;
    std::vector<u8> bytes;
    GkTexture texture{};

    Picture(u32 w, u32 h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4 + 16)
    {
        texture.width = w;
        texture.height = h;
        texture.psm = GK_PSM_CT32;
        texture.pixels = data();
        texture.filter = GK_FILTER_NEAREST;
    }
    u8 *data()
    {
        auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
        return bytes.data() + ((16 - address % 16) % 16);
    }
    void set(u32 x, u32 y, Rgba c)
    {
        u8 *p = data() + (static_cast<size_t>(y) * width + x) * 4;
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<u8>(c[static_cast<size_t>(i)]);
    }
    void fill(Rgba c)
    {
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x)
                set(x, y, c);
    }
};

GkColour spriteColour(u8 alpha, u8 shade = NEUTRAL)
{
    return gkColour(shade, shade, shade, alpha);
}

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        twk::ConsoleOptions options = twk::test::testConsoleOptions();
        options.clockSpeed = 1000;
        console = std::make_unique<TestConsole>(options);
        ASSERT_TRUE(console->booted()) << console->error();
    }

    // The programs' screen (24-bit frames, no Z buffer, one-shot queue,
    // primitive alpha on), or a 32-bit one whose alpha byte can be read.
    void setUpScreen(s32 psm = GK_PSM_CT24)
    {
        global = gkInitGlobal(GK_MODE_PAL, 0x100000, 0x40000);
        ASSERT_NE(global, nullptr);
        global->zBuffering = 0;
        global->psm = psm;
        global->primAAEnable = 0;
        gkInitScreen(global);
        gkSetQueueMode(global, GK_QUEUE_ONESHOT);
        gkSetPrimAlpha(global, 1);
    }

    // Gives the picture video memory and queues its upload.
    void upload(Picture &picture)
    {
        picture.texture.vramAddress =
            gkVramAlloc(global, gkTextureSize(picture.width, picture.height, picture.texture.psm),
                        GK_ALLOC_TEXTURE);
        ASSERT_NE(picture.texture.vramAddress, static_cast<u32>(GK_VRAM_ALLOC_ERROR));
        gkTextureSetBufferWidth(&picture.texture);
        gkTextureUpload(global, &picture.texture);
    }

    void sprite(const Picture &picture, float x1, float y1, float x2, float y2, GkColour colour)
    {
        gkPrimSpriteTexture(global, &picture.texture, x1, y1, 0, 0, 0, x2, y2, 0,
                            static_cast<float>(picture.width), static_cast<float>(picture.height),
                            colour);
    }

    // Executes the queue into the drawing buffer (no flip) and returns it.
    std::vector<u8> execute()
    {
        gkQueueExecute(global);
        return twk::displayReadVram(global->screenBuffer[global->activeBuffer], FRAME_BYTES);
    }

    static Rgba at(const std::vector<u8> &frame, int x, int y)
    {
        size_t i = (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 4;
        return {frame[i], frame[i + 1], frame[i + 2], frame[i + 3]};
    }
    static int red(const std::vector<u8> &frame, int x, int y) { return at(frame, x, y)[0]; }

    std::unique_ptr<TestConsole> console;
    GkGlobal *global = nullptr;
};

TEST_F(TextureTest, SizesBufferWidthsAndTheAllocatorBehindTheFrameBuffers)
{
    struct Size {
        u32 width, height;
        s32 psm;
        u32 bytes, bufferWidth;
    };
    const Size sizes[] = {
        {346, 512, GK_PSM_CT32, 384 * 512 * 4, 6}, {1, 17, GK_PSM_CT32, 64 * 64 * 4, 1},
        {640, 512, GK_PSM_CT24, 640 * 512 * 4, 10}, {64, 64, GK_PSM_CT32, 64 * 64 * 4, 1},
        {65, 1, GK_PSM_CT32, 128 * 64 * 4, 2},      {0, 0, GK_PSM_CT32, 0, 1},
    };
    for (const Size &s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        EXPECT_EQ(gkTextureSize(s.width, s.height, s.psm), s.bytes);
        GkTexture texture{};
        texture.width = s.width;
        gkTextureSetBufferWidth(&texture);
        EXPECT_EQ(texture.bufferWidth, s.bufferWidth);
    }

    setUpScreen();
    const u32 start = 2 * FRAME_BYTES; // two 24-bit frames of words, no Z buffer
    EXPECT_EQ(global->vramPointer, start);
    EXPECT_EQ(global->screenBuffer[0], 0u);
    EXPECT_EQ(global->screenBuffer[1], FRAME_BYTES);
    EXPECT_EQ(gkVramAlloc(global, 786432, GK_ALLOC_TEXTURE), start);
    EXPECT_EQ(gkVramAlloc(global, 100, GK_ALLOC_TEXTURE), start + 786432);
    EXPECT_EQ(gkVramAlloc(global, 16, GK_ALLOC_TEXTURE), start + 786432 + 256);
    EXPECT_EQ(gkVramAlloc(global, 16, GK_ALLOC_FRAMEBUFFER), start + 786432 + 8192);
    // What does not fit is refused and takes nothing.
    const u32 before = global->vramPointer;
    EXPECT_EQ(gkVramAlloc(global, 4u << 20, GK_ALLOC_TEXTURE), static_cast<u32>(GK_VRAM_ALLOC_ERROR));
    EXPECT_EQ(global->vramPointer, before);
    gkVramClear(global);
    EXPECT_EQ(gkVramAlloc(global, 1572864, GK_ALLOC_TEXTURE), start);
    EXPECT_EQ(gkVramAlloc(global, 1, GK_ALLOC_TEXTURE), static_cast<u32>(GK_VRAM_ALLOC_ERROR));
}

TEST_F(TextureTest, ASpriteCoversThePixelsWhoseCentresLieInItsRectangle)
{
    setUpScreen(GK_PSM_CT32);
    gkSetPrimAlpha(global, 0);
    Picture picture(4, 4);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            picture.set(x, y, {static_cast<int>(10 + x), static_cast<int>(20 + y), 30, OPAQUE});

    struct Case {
        const char *name;
        float x1, y1, x2, y2;
        int left, top, right, bottom; // covered pixels, inclusive
    };
    const Case cases[] = {
        {"one to one", 2, 2, 6, 6, 2, 2, 5, 5},
        {"edges between centres", 1.4f, 1.6f, 5.5f, 3.5f, 1, 2, 4, 2},
        {"edges on centres", 0.5f, 0.5f, 2.5f, 1.5f, 0, 0, 1, 0},
        {"corners given the other way round", 6, 6, 2, 2, 2, 2, 5, 5},
        {"clipped by the screen", -3, -3, 1, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gkVramClear(global);
        gkClear(global, gkColour(0, 0, 0, 0));
        upload(picture);
        sprite(picture, c.x1, c.y1, c.x2, c.y2, spriteColour(OPAQUE));
        std::vector<u8> frame = execute();
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                EXPECT_EQ(at(frame, x, y)[2], inside ? 30 : 0) << "pixel " << x << ", " << y;
            }
    }
    // Drawn one to one, pixel (x, y) shows texel (x - 2, y - 2), with either filter.
    for (u32 filter : {GK_FILTER_NEAREST, GK_FILTER_LINEAR}) {
        picture.texture.filter = filter;
        gkVramClear(global);
        upload(picture);
        sprite(picture, 2, 2, 6, 6, spriteColour(OPAQUE));
        std::vector<u8> frame = execute();
        for (int y = 2; y < 6; ++y)
            for (int x = 2; x < 6; ++x)
                EXPECT_EQ(at(frame, x, y), (Rgba{8 + x, 18 + y, 30, OPAQUE}))
                    << "filter " << filter << " pixel " << x << ", " << y;
    }
}

TEST_F(TextureTest, TheSpriteColourModulatesTheTexels)
{
    setUpScreen(GK_PSM_CT32);
    gkSetPrimAlpha(global, 0); // the frame receives the modulated texel as it is
    struct Case {
        int texel, texelAlpha;
        u8 shade, alpha;
        int colour, resultAlpha;
    };
    const Case cases[] = {
        {200, 128, 0x80, 0x80, 200, 128}, // neutral
        {200, 128, 0x40, 0x40, 100, 64},  // halved
        {201, 127, 0x40, 0x40, 100, 63},  // truncated
        {200, 128, 0xFF, 0xFF, 255, 255}, // clamped: 200 x 255 / 128 = 398
        {90, 100, 0xFF, 0x80, 179, 100},
        {255, 0, 0x00, 0x80, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.texel) + " x " + std::to_string(c.shade));
        Picture picture(4, 4);
        picture.fill({c.texel, c.texel, c.texel, c.texelAlpha});
        gkVramClear(global);
        upload(picture);
        gkSetAlphaTest(global, GK_ATEST_OFF);
        sprite(picture, 0, 0, 4, 4, spriteColour(c.alpha, c.shade));
        EXPECT_EQ(at(execute(), 1, 1), (Rgba{c.colour, c.colour, c.colour, c.resultAlpha}));
    }
}

TEST_F(TextureTest, BlendingFollowsTheAlphaRegisterValue)
{
    setUpScreen(GK_PSM_CT32);
    constexpr u64 ADD_FIX = gkBlend(GK_BLEND_CS, GK_BLEND_ZERO, GK_BLEND_FIX, GK_BLEND_CD, 128);
    constexpr u64 BY_FRAME_ALPHA = gkBlend(GK_BLEND_CS, GK_BLEND_CD, GK_BLEND_AD, GK_BLEND_CD, 0);
    struct Case {
        const char *name;
        u64 blend;
        u8 perPixel;
        int cs, cd, alpha;
        int result;
    };
    const Case cases[] = {
        {"sprite over frame", GK_BLEND_SPRITE_OVER, 0, 200, 100, 32, 125},
        {"sprite over frame, opaque", GK_BLEND_SPRITE_OVER, 0, 200, 100, 128, 200},
        {"sprite over frame, invisible", GK_BLEND_SPRITE_OVER, 0, 200, 100, 0, 100},
        {"sprite over frame rounds down", GK_BLEND_SPRITE_OVER, 0, 100, 200, 1, 199},
        {"frame over sprite", GK_BLEND_FRAME_OVER, 0, 200, 100, 32, 175},
        {"frame over sprite, opaque", GK_BLEND_FRAME_OVER, 0, 200, 100, 128, 100},
        {"frame over sprite, invisible", GK_BLEND_FRAME_OVER, 0, 200, 100, 0, 200},
        {"per pixel: alpha below 128 is not blended", GK_BLEND_SPRITE_OVER, 1, 200, 100, 64, 200},
        {"per pixel: alpha 128 is blended", GK_BLEND_FRAME_OVER, 1, 200, 100, 128, 100},
        {"colour clamp", ADD_FIX, 0, 200, 100, 128, 255},
        {"alpha above 128 overshoots and clamps", GK_BLEND_SPRITE_OVER, 0, 200, 100, 255, 255},
        {"alpha above 128 overshoots", GK_BLEND_SPRITE_OVER, 0, 150, 100, 192, 175},
        {"the frame's alpha", BY_FRAME_ALPHA, 0, 200, 100, 128, 150}, // frame alpha 64
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(4, 4);
        picture.fill({c.cs, c.cs, c.cs, c.alpha});
        gkVramClear(global);
        gkClear(global, gkColour(static_cast<u8>(c.cd), static_cast<u8>(c.cd),
                                 static_cast<u8>(c.cd), 64));
        upload(picture);
        gkSetPrimBlend(global, c.blend, c.perPixel);
        gkSetAlphaTest(global, GK_ATEST_OFF);
        sprite(picture, 0, 0, 4, 4, spriteColour(OPAQUE));
        EXPECT_EQ(red(execute(), 2, 2), c.result);
    }

    // With primitive alpha off the sprite replaces the frame.
    Picture picture(4, 4);
    picture.fill({200, 200, 200, 32});
    gkClear(global, gkColour(100, 100, 100, 64));
    upload(picture);
    gkSetPrimBlend(global, GK_BLEND_SPRITE_OVER, 0);
    gkSetPrimAlpha(global, 0);
    sprite(picture, 0, 0, 4, 4, spriteColour(OPAQUE));
    EXPECT_EQ(at(execute(), 2, 2), (Rgba{200, 200, 200, 32}));
}

// The programs' 24-bit frames: the same blending, and the frame's alpha byte
// is never written.
TEST_F(TextureTest, SpritesOverA24BitFrameLeaveItsAlphaByteAlone)
{
    setUpScreen(GK_PSM_CT24);
    struct Case {
        const char *name;
        int cs, cd, alpha;
        int result;
    };
    const Case cases[] = {
        {"invisible", 200, 100, 0, 100},
        {"opaque", 200, 100, 128, 200},
        {"a quarter", 200, 100, 32, 125},
        {"rounds down", 100, 200, 1, 199},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(4, 4);
        picture.fill({c.cs, c.cs, c.cs, c.alpha});
        gkVramClear(global);
        gkClear(global, gkColour(static_cast<u8>(c.cd), static_cast<u8>(c.cd),
                                 static_cast<u8>(c.cd), 64));
        const int frameAlpha = at(execute(), 2, 2)[3];
        gkClear(global, gkColour(static_cast<u8>(c.cd), static_cast<u8>(c.cd),
                                 static_cast<u8>(c.cd), 64));
        upload(picture);
        gkSetPrimBlend(global, GK_BLEND_SPRITE_OVER, 0);
        gkSetAlphaTest(global, GK_ATEST_OFF);
        sprite(picture, 0, 0, 4, 4, spriteColour(OPAQUE));
        const std::vector<u8> frame = execute();
        EXPECT_EQ(at(frame, 2, 2), (Rgba{c.result, c.result, c.result, frameAlpha}));
    }
}

TEST_F(TextureTest, TheAlphaTestKeepsInvisiblePixelsOut)
{
    setUpScreen();
    EXPECT_EQ(global->alphaTest, GK_ATEST_ON);
    EXPECT_EQ(global->primBlend, GK_BLEND_SPRITE_OVER);
    // Under "frame over sprite" an invisible sprite would paint its colour:
    // the test on keeps the frame, off lets the sprite through.
    Picture picture(4, 4);
    picture.fill({200, 200, 200, 0});
    for (s32 test : {GK_ATEST_ON, GK_ATEST_OFF}) {
        SCOPED_TRACE(test);
        gkVramClear(global);
        gkClear(global, gkColour(100, 100, 100, 0));
        upload(picture);
        gkSetPrimBlend(global, GK_BLEND_FRAME_OVER, 0);
        gkSetAlphaTest(global, test);
        sprite(picture, 0, 0, 4, 4, spriteColour(OPAQUE));
        EXPECT_EQ(red(execute(), 1, 1), test == GK_ATEST_ON ? 100 : 200);
    }
}

TEST_F(TextureTest, BilinearBlendsTheTexelsAroundTheSamplePointNearestTakesOne)
{
    setUpScreen();
    // Two texels, black and white, stretched over eight pixels: each pixel
    // samples u = (x + 0.5) / 4; bilinear weights white by u - 0.5 between
    // the two centres and clamps outside them.
    Picture picture(2, 1);
    picture.set(0, 0, {0, 0, 0, OPAQUE});
    picture.set(1, 0, {255, 255, 255, OPAQUE});
    const std::array<int, 8> nearest = {0, 0, 0, 0, 255, 255, 255, 255};
    const std::array<int, 8> bilinear = {0, 0, 32, 96, 159, 223, 255, 255};
    for (u32 filter : {GK_FILTER_NEAREST, GK_FILTER_LINEAR}) {
        SCOPED_TRACE(filter);
        picture.texture.filter = filter;
        gkVramClear(global);
        gkClear(global, gkColour(7, 7, 7, 0));
        upload(picture);
        sprite(picture, 0, 0, 8, 2, spriteColour(OPAQUE));
        std::vector<u8> frame = execute();
        const std::array<int, 8> &expected = filter == GK_FILTER_LINEAR ? bilinear : nearest;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(red(frame, x, y), expected[static_cast<size_t>(x)]) << x << ", " << y;
        EXPECT_EQ(red(frame, 8, 0), 7);
    }

    // Squeezed by one row, as the slot highlight is: 24 rows into 23, row y
    // samples v = (y + 0.5) x 24 / 23 between the rows' centres.
    Picture rows(1, 24);
    for (u32 y = 0; y < 24; ++y)
        rows.set(0, y, {static_cast<int>(y * 10), 0, 0, OPAQUE});
    rows.texture.filter = GK_FILTER_LINEAR;
    gkVramClear(global);
    upload(rows);
    sprite(rows, 10, 0, 11, 23, spriteColour(OPAQUE));
    std::vector<u8> frame = execute();
    for (int y = 0; y < 23; ++y) {
        double v = (y + 0.5) * (24.0 / 23.0);
        int fixed = static_cast<int>(v * 256) - 128;
        int expected = (fixed * 10 + 128) >> 8; // 10 per row
        EXPECT_EQ(red(frame, 10, y), std::clamp(expected, 0, 230)) << "row " << y;
    }
}

TEST_F(TextureTest, ATextureWindowIsStretchedOverTheRectangle)
{
    setUpScreen();
    // As the side panel: a window that starts inside the picture and is
    // squeezed across, stretched down.
    Picture picture(8, 4);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 8; ++x)
            picture.set(x, y, {static_cast<int>(10 * x), static_cast<int>(10 * y), 0, OPAQUE});
    upload(picture);
    // Columns 2 to 8 into 3 pixels: u = 2 + (x + 0.5) x 2 gives texels 3, 5, 7;
    // rows 1 to 3 into 4 pixels: v = 1 + (y + 0.5) / 2 gives rows 1, 1, 2, 2.
    gkPrimSpriteTexture(global, &picture.texture, 20, 10, 0, 2, 1, 23, 14, 0, 8, 3,
                        spriteColour(OPAQUE));
    std::vector<u8> frame = execute();
    const int columns[] = {3, 5, 7};
    const int rowsShown[] = {1, 1, 2, 2};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
            Rgba p = at(frame, 20 + x, 10 + y);
            EXPECT_EQ(p[0], 10 * columns[x]) << x << ", " << y;
            EXPECT_EQ(p[1], 10 * rowsShown[y]) << x << ", " << y;
        }
    EXPECT_EQ(at(frame, 23, 10)[0], 0);
    EXPECT_EQ(at(frame, 20, 14)[1], 0);
}

TEST_F(TextureTest, UploadsRunInQueueOrderAndSpritesSampleWhatVideoMemoryHolds)
{
    setUpScreen();
    Picture first(4, 4), second(4, 4);
    first.fill({11, 0, 0, OPAQUE});
    second.fill({22, 0, 0, OPAQUE});
    upload(first);
    sprite(first, 0, 0, 4, 4, spriteColour(OPAQUE));
    // The second picture overwrites the first at the same address.
    second.texture.vramAddress = first.texture.vramAddress;
    second.texture.bufferWidth = first.texture.bufferWidth;
    gkTextureUpload(global, &second.texture);
    sprite(first, 4, 0, 8, 4, spriteColour(OPAQUE));
    // Changing the main-memory pixels after queueing is seen: the upload
    // reads them when the queue runs.
    second.fill({33, 0, 0, OPAQUE});
    std::vector<u8> frame = execute();
    EXPECT_EQ(red(frame, 1, 1), 11);
    EXPECT_EQ(red(frame, 5, 1), 33);
    // Video memory keeps the last upload for later frames: no upload now.
    sprite(first, 0, 0, 4, 4, spriteColour(OPAQUE));
    EXPECT_EQ(red(execute(), 1, 1), 33);

    // A record changed after its sprite was queued: the sprite keeps the
    // address it was queued with.
    Picture third(4, 4);
    third.fill({44, 0, 0, OPAQUE});
    upload(third);
    GkTexture moving = third.texture;
    sprite(first, 0, 0, 4, 4, spriteColour(OPAQUE));
    gkPrimSpriteTexture(global, &moving, 4, 0, 0, 0, 0, 8, 4, 0, 4, 4, spriteColour(OPAQUE));
    moving.vramAddress = first.texture.vramAddress;
    frame = execute();
    EXPECT_EQ(red(frame, 1, 1), 33);
    EXPECT_EQ(red(frame, 5, 1), 44);
}

TEST_F(TextureTest, A24BitUploadFillsTheFrameTheNextFlipMakesTheDrawingTarget)
{
    setUpScreen();
    constexpr u32 PW = 640, PH = 512;
    std::vector<u8> background(PW * PH * 3);
    for (u32 y = 0; y < PH; ++y)
        for (u32 x = 0; x < PW; ++x) {
            u8 *p = &background[(y * PW + x) * 3];
            p[0] = static_cast<u8>(x);
            p[1] = static_cast<u8>(y);
            p[2] = 0x5A;
        }
    GkTexture record{};
    record.width = PW;
    record.height = PH;
    record.psm = GK_PSM_CT24;
    record.pixels = background.data();

    for (int frameNumber = 0; frameNumber < 3; ++frameNumber) {
        SCOPED_TRACE(frameNumber);
        const s32 context = global->primContext;
        gkClear(global, gkColour(0, 0, 0, 0x80));
        record.vramAddress = global->screenBuffer[context];
        gkTextureSetBufferWidth(&record);
        EXPECT_EQ(record.bufferWidth, 10u);
        gkTextureUpload(global, &record);
        gkSyncFlip(global);
        EXPECT_EQ(global->activeBuffer, context); // the frame is drawn where it was queued
        EXPECT_NE(global->primContext, context);
        gkQueueExecute(global);
        std::vector<u8> drawn = twk::displayReadVram(global->screenBuffer[context], FRAME_BYTES);
        EXPECT_EQ(at(drawn, 0, 0), (Rgba{0, 0, 0x5A, 0x00}));
        EXPECT_EQ(at(drawn, 300, 200), (Rgba{300 & 0xFF, 200, 0x5A, 0x00})); // alpha kept
        EXPECT_EQ(at(drawn, 639, 511), (Rgba{639 & 0xFF, 511 & 0xFF, 0x5A, 0x00}));
        gkSyncFlip(global); // now shown
        std::vector<u8> shown;
        ASSERT_TRUE(twk::displayLastFrame(&shown));
        EXPECT_EQ(shown[(200 * 640 + 300) * 3 + 1], 200);
        gkSetQueueMode(global, GK_QUEUE_ONESHOT);
    }
}

} // namespace
