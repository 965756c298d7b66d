// Tests of the kit's textures: sizes, video memory, uploads and the pixel rules of sprites.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/console/display.h"
#include "platform/ee/ee_graphics.h"
#include "tests/support/test_console.h"

namespace {

using twk::test::TestConsole;

constexpr int W = twk::SCREEN_WIDTH;
// Four bytes a pixel even for 24-bit frames, which are kept as words; two frames of this size come
// before the first allocation.
constexpr u32 FRAME_BYTES = W * twk::SCREEN_HEIGHT * 4;
// Modulation multiplies by the colour value and shifts right by 7. A shade of 0x80 therefore
// leaves a texel's colour as it is, and alpha 0x80 is full.
constexpr u8 NEUTRAL = 0x80;
constexpr u8 OPAQUE = 0x80;

using Rgba = std::array<int, 4>;

// A picture of 32-bit texels in the kit's byte order, 16-byte aligned.
struct Picture {
    u32 width, height;
    std::vector<u8> bytes;
    GkTexture texture{};

    // Sixteen spare bytes let data() start up to 15 bytes in and still hold width x height texels.
    // texture.pixels points into this object's own vector, so the Picture must not be moved or
    // copied while its texture is in use.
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
        // Rounds up to the next 16-byte boundary: an address ending in 8 skips 8 bytes, and one
        // already aligned skips none.
        return bytes.data() + ((16 - address % 16) % 16);
    }
    void set(u32 x, u32 y, Rgba c)
    {
        // Rows are packed width texels apart, four bytes each, in the same byte order at() reads
        // the frame back in.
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

// A grey sprite colour; the default shade leaves texels unchanged.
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
        global = twk::test::initProgramScreen(psm);
        ASSERT_NE(global, nullptr);
    }

    // Gives the picture video memory and queues its upload.
    void upload(Picture &picture)
    {
        // Takes the rounded size from gkTextureSize. A failed ASSERT here returns only from
        // upload; the calling test goes on to queue its sprite.
        picture.texture.vramAddress =
            gkVramAlloc(global, gkTextureSize(picture.width, picture.height, picture.texture.psm),
                        GK_ALLOC_TEXTURE);
        ASSERT_NE(picture.texture.vramAddress, static_cast<u32>(GK_VRAM_ALLOC_ERROR));
        // The buffer width is derived from the width. It must be set before the upload and any
        // sprite use it.
        gkTextureSetBufferWidth(&picture.texture);
        gkTextureUpload(global, &picture.texture);
    }

    void sprite(const Picture &picture, float x1, float y1, float x2, float y2, GkColour colour)
    {
        // Draws the whole picture, texels (0, 0) to (width, height), over the rectangle. The zeros
        // are the two depths and the first texel corner.
        gkPrimSpriteTexture(global, &picture.texture, x1, y1, 0, 0, 0, x2, y2, 0,
                            static_cast<float>(picture.width), static_cast<float>(picture.height),
                            colour);
    }

    // Executes the queue into the drawing buffer (no flip) and returns it.
    std::vector<u8> execute()
    {
        gkQueueExecute(global);
        // Reads the active drawing buffer back at four bytes a pixel, whatever the frame's format.
        return twk::displayReadVram(global->screenBuffer[global->activeBuffer], FRAME_BYTES);
    }

    static Rgba at(const std::vector<u8> &frame, int x, int y)
    {
        size_t i = (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 4;
        return {frame[i], frame[i + 1], frame[i + 2], frame[i + 3]};
    }
    static int red(const std::vector<u8> &frame, int x, int y) { return at(frame, x, y)[0]; }

    // Built in SetUp, so the options can be changed first.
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
    // The rows fit sizes whose width and height are rounded up to multiples of 64, at four bytes a
    // texel for CT24 too. The buffer width is the width in 64-texel units, rounded up but never
    // below 1. So 346 gives 6 and 384 x 512 x 4 bytes, and 0 x 0 gives no bytes and a buffer width
    // of 1.
    const Size sizes[] = {
        {.width = 346, .height = 512, .psm = GK_PSM_CT32, .bytes = 384 * 512 * 4, .bufferWidth = 6},
        {.width = 1, .height = 17, .psm = GK_PSM_CT32, .bytes = 64 * 64 * 4, .bufferWidth = 1},
        {.width = 640, .height = 512, .psm = GK_PSM_CT24, .bytes = 640 * 512 * 4,
         .bufferWidth = 10},
        {.width = 64, .height = 64, .psm = GK_PSM_CT32, .bytes = 64 * 64 * 4, .bufferWidth = 1},
        {.width = 65, .height = 1, .psm = GK_PSM_CT32, .bytes = 128 * 64 * 4, .bufferWidth = 2},
        {.width = 0, .height = 0, .psm = GK_PSM_CT32, .bytes = 0, .bufferWidth = 1},
    };
    for (const Size &s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        EXPECT_EQ(gkTextureSize(s.width, s.height, s.psm), s.bytes);
        GkTexture texture{};
        texture.width = s.width;
        // Only the width feeds the buffer width.
        gkTextureSetBufferWidth(&texture);
        EXPECT_EQ(texture.bufferWidth, s.bufferWidth);
    }

    setUpScreen();
    const u32 start = 2 * FRAME_BYTES; // two 24-bit frames of words, no Z buffer
    EXPECT_EQ(global->vramPointer, start);
    EXPECT_EQ(global->screenBuffer[0], 0u);
    EXPECT_EQ(global->screenBuffer[1], FRAME_BYTES);
    // Texture allocations start on 256-byte boundaries: the 100-byte one takes 256, so the next 16
    // bytes land 256 on. A framebuffer allocation starts on an 8192-byte boundary, so from start +
    // 786432 + 272 it rounds up to start + 786432 + 8192.
    EXPECT_EQ(gkVramAlloc(global, 786432, GK_ALLOC_TEXTURE), start);
    EXPECT_EQ(gkVramAlloc(global, 100, GK_ALLOC_TEXTURE), start + 786432);
    EXPECT_EQ(gkVramAlloc(global, 16, GK_ALLOC_TEXTURE), start + 786432 + 256);
    EXPECT_EQ(gkVramAlloc(global, 16, GK_ALLOC_FRAMEBUFFER), start + 786432 + 8192);
    // What does not fit is refused and takes nothing.
    const u32 before = global->vramPointer;
    EXPECT_EQ(gkVramAlloc(global, 4u << 20, GK_ALLOC_TEXTURE), static_cast<u32>(GK_VRAM_ALLOC_ERROR));
    EXPECT_EQ(global->vramPointer, before);
    // gkVramClear puts the pointer back to just after the frames. 1572864 bytes then fill exactly
    // what is left, so one byte more is refused.
    gkVramClear(global);
    EXPECT_EQ(gkVramAlloc(global, 1572864, GK_ALLOC_TEXTURE), start);
    EXPECT_EQ(gkVramAlloc(global, 1, GK_ALLOC_TEXTURE), static_cast<u32>(GK_VRAM_ALLOC_ERROR));
}

TEST_F(TextureTest, ASpriteCoversThePixelsWhoseCentresLieInItsRectangle)
{
    setUpScreen(GK_PSM_CT32);
    // No blending, so each covered pixel gets its texel as it is.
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
    // A pixel is covered when its centre x + 0.5 lies in [x1, x2), and likewise for y. So 1.4
    // takes pixel 1 (centre 1.5), and 5.5 stops before pixel 5 (centre 5.5). An edge at 0.5 takes
    // pixel 0, while one at 2.5 leaves pixel 2 out.
    const Case cases[] = {
        {.name = "one to one", .x1 = 2, .y1 = 2, .x2 = 6, .y2 = 6, .left = 2, .top = 2, .right = 5,
         .bottom = 5},
        {.name = "edges between centres", .x1 = 1.4f, .y1 = 1.6f, .x2 = 5.5f, .y2 = 3.5f, .left = 1,
         .top = 2, .right = 4, .bottom = 2},
        {.name = "edges on centres", .x1 = 0.5f, .y1 = 0.5f, .x2 = 2.5f, .y2 = 1.5f, .left = 0,
         .top = 0, .right = 1, .bottom = 0},
        {.name = "corners given the other way round", .x1 = 6, .y1 = 6, .x2 = 2, .y2 = 2, .left = 2,
         .top = 2, .right = 5, .bottom = 5},
        {.name = "clipped by the screen", .x1 = -3, .y1 = -3, .x2 = 1, .y2 = 1, .left = 0, .top = 0,
         .right = 0, .bottom = 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears video memory and so uploads again, to the same address. The clear is
        // queued ahead of the sprite and blanks the area checked.
        gkVramClear(global);
        gkClear(global, gkColour(0, 0, 0, 0));
        upload(picture);
        sprite(picture, c.x1, c.y1, c.x2, c.y2, spriteColour(OPAQUE));
        std::vector<u8> frame = execute();
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                // Only the blue byte is checked, which is 30 in every texel; uncovered pixels keep
                // the cleared 0.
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
        // Red is 10 + (x - 2) and green 20 + (y - 2). Linear filtering gives the same, because
        // each sample falls on a texel centre and gives its neighbours no weight.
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
    // Each channel, alpha included, becomes texel x sprite value >> 7, clamped to 255. So 201 x 64
    // / 128 = 100.5 gives 100, 127 x 64 / 128 = 63.5 gives 63, and 90 x 255 / 128 = 179.3 gives
    // 179.
    const Case cases[] = {
        // neutral
        {.texel = 200, .texelAlpha = 128, .shade = 0x80, .alpha = 0x80, .colour = 200,
         .resultAlpha = 128},
        // halved
        {.texel = 200, .texelAlpha = 128, .shade = 0x40, .alpha = 0x40, .colour = 100,
         .resultAlpha = 64},
        // truncated
        {.texel = 201, .texelAlpha = 127, .shade = 0x40, .alpha = 0x40, .colour = 100,
         .resultAlpha = 63},
        // clamped: 200 x 255 / 128 = 398
        {.texel = 200, .texelAlpha = 128, .shade = 0xFF, .alpha = 0xFF, .colour = 255,
         .resultAlpha = 255},
        {.texel = 90, .texelAlpha = 100, .shade = 0xFF, .alpha = 0x80, .colour = 179,
         .resultAlpha = 100},
        {.texel = 255, .texelAlpha = 0, .shade = 0x00, .alpha = 0x80, .colour = 0,
         .resultAlpha = 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.texel) + " x " + std::to_string(c.shade));
        Picture picture(4, 4);
        picture.fill({c.texel, c.texel, c.texel, c.texelAlpha});
        gkVramClear(global);
        upload(picture);
        // Off so the last case, whose alpha comes out 0, is still written. The frame is not
        // cleared between cases, so a dropped pixel would show the previous case's value.
        gkSetAlphaTest(global, GK_ATEST_OFF);
        sprite(picture, 0, 0, 4, 4, spriteColour(c.alpha, c.shade));
        EXPECT_EQ(at(execute(), 1, 1), (Rgba{c.colour, c.colour, c.colour, c.resultAlpha}));
    }
}

TEST_F(TextureTest, BlendingFollowsTheAlphaRegisterValue)
{
    setUpScreen(GK_PSM_CT32);
    // gkBlend(A, B, C, D, FIX) gives ((A - B) x C >> 7) + D per channel, clamped to 0..255.
    // ADD_FIX is thus Cs + Cd, and BY_FRAME_ALPHA weighs Cs - Cd by the frame's alpha.
    constexpr u64 ADD_FIX = gkBlend(GK_BLEND_CS, GK_BLEND_ZERO, GK_BLEND_FIX, GK_BLEND_CD, 128);
    constexpr u64 BY_FRAME_ALPHA = gkBlend(GK_BLEND_CS, GK_BLEND_CD, GK_BLEND_AD, GK_BLEND_CD, 0);
    struct Case {
        const char *name;
        u64 blend;
        u8 perPixel;
        int cs, cd, alpha;
        int result;
    };
    // The cases fit "sprite over" as ((Cs - Cd) x As >> 7) + Cd and "frame over" as ((Cd - Cs) x
    // As >> 7) + Cs. At alpha 32 these give 25 + 100 = 125 and -25 + 200 = 175. The shift rounds
    // down, so (100 - 200) x 1 >> 7 is -1, giving 199. Alphas above 128 weigh by more than one: 50
    // x 192 / 128 + 100 = 175. With per pixel set, an alpha below 128 is written unblended.
    const Case cases[] = {
        {.name = "sprite over frame", .blend = GK_BLEND_SPRITE_OVER, .perPixel = 0, .cs = 200,
         .cd = 100, .alpha = 32, .result = 125},
        {.name = "sprite over frame, opaque", .blend = GK_BLEND_SPRITE_OVER, .perPixel = 0,
         .cs = 200, .cd = 100, .alpha = 128, .result = 200},
        {.name = "sprite over frame, invisible", .blend = GK_BLEND_SPRITE_OVER, .perPixel = 0,
         .cs = 200, .cd = 100, .alpha = 0, .result = 100},
        {.name = "sprite over frame rounds down", .blend = GK_BLEND_SPRITE_OVER, .perPixel = 0,
         .cs = 100, .cd = 200, .alpha = 1, .result = 199},
        {.name = "frame over sprite", .blend = GK_BLEND_FRAME_OVER, .perPixel = 0, .cs = 200,
         .cd = 100, .alpha = 32, .result = 175},
        {.name = "frame over sprite, opaque", .blend = GK_BLEND_FRAME_OVER, .perPixel = 0,
         .cs = 200, .cd = 100, .alpha = 128, .result = 100},
        {.name = "frame over sprite, invisible", .blend = GK_BLEND_FRAME_OVER, .perPixel = 0,
         .cs = 200, .cd = 100, .alpha = 0, .result = 200},
        {.name = "per pixel: alpha below 128 is not blended", .blend = GK_BLEND_SPRITE_OVER,
         .perPixel = 1, .cs = 200, .cd = 100, .alpha = 64, .result = 200},
        {.name = "per pixel: alpha 128 is blended", .blend = GK_BLEND_FRAME_OVER, .perPixel = 1,
         .cs = 200, .cd = 100, .alpha = 128, .result = 100},
        {.name = "colour clamp", .blend = ADD_FIX, .perPixel = 0, .cs = 200, .cd = 100,
         .alpha = 128, .result = 255},
        {.name = "alpha above 128 overshoots and clamps", .blend = GK_BLEND_SPRITE_OVER,
         .perPixel = 0, .cs = 200, .cd = 100, .alpha = 255, .result = 255},
        {.name = "alpha above 128 overshoots", .blend = GK_BLEND_SPRITE_OVER, .perPixel = 0,
         .cs = 150, .cd = 100, .alpha = 192, .result = 175},
        // frame alpha 64
        {.name = "the frame's alpha", .blend = BY_FRAME_ALPHA, .perPixel = 0, .cs = 200, .cd = 100,
         .alpha = 128, .result = 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(4, 4);
        picture.fill({c.cs, c.cs, c.cs, c.alpha});
        gkVramClear(global);
        // Cleared with alpha 64, the Ad that BY_FRAME_ALPHA weighs by: (200 - 100) x 64 / 128 +
        // 100 = 150.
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
    // The 32-bit frame takes the texel's alpha of 32 along with its colour.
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
        {.name = "invisible", .cs = 200, .cd = 100, .alpha = 0, .result = 100},
        {.name = "opaque", .cs = 200, .cd = 100, .alpha = 128, .result = 200},
        {.name = "a quarter", .cs = 200, .cd = 100, .alpha = 32, .result = 125},
        {.name = "rounds down", .cs = 100, .cd = 200, .alpha = 1, .result = 199},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(4, 4);
        picture.fill({c.cs, c.cs, c.cs, c.alpha});
        gkVramClear(global);
        gkClear(global, gkColour(static_cast<u8>(c.cd), static_cast<u8>(c.cd),
                                 static_cast<u8>(c.cd), 64));
        // Runs the clear alone first, to learn what the frame's alpha byte holds after it; the
        // sprite must leave that byte unchanged.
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
        // "Frame over" at alpha 0 gives ((100 - 200) x 0 >> 7) + 200 = 200. With the test on the
        // pixel is dropped, so the frame's 100 stays.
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
    // Traced from the formula: at x = 2, u = 0.625 and white weighs 0.125, so 255 x 0.125 = 31.9
    // rounds to 32. At x = 4, u = 1.125 weighs 0.625, giving 159.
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
        // Pixel 8 is past the rectangle's right edge and keeps the cleared 7.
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
        // The sample point in 1/256 texel, less half a texel so that 0 falls on row 0's centre.
        // Rows rise by 10, so the value is that offset x 10, rounded. At y = 0, v = 0.522 gives 5
        // and (50 + 128) >> 8 = 0. At y = 22, v = 23.478 gives 5882 and (58820 + 128) >> 8 = 230.
        int fixed = static_cast<int>(v * 256) - 128;
        int expected = (fixed * 10 + 128) >> 8; // 10 per row
        // Clamped to row 0 and to row 23 (230), where the sample falls outside the rows' centres.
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
    // Column 23 and row 14 are the rectangle's right and bottom edges and are not drawn.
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
    // Set by hand, with no allocation; the upload goes wherever the record points.
    second.texture.bufferWidth = first.texture.bufferWidth;
    gkTextureUpload(global, &second.texture);
    sprite(first, 4, 0, 8, 4, spriteColour(OPAQUE));
    // Changing the main-memory pixels after queueing is seen: the upload
    // reads them when the queue runs.
    second.fill({33, 0, 0, OPAQUE});
    std::vector<u8> frame = execute();
    // The first sprite ran before the second upload and saw 11. The second ran after it and saw
    // the 33 that main memory held when the queue ran.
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
    // A copy of third's record, so changing it leaves third alone.
    GkTexture moving = third.texture;
    sprite(first, 0, 0, 4, 4, spriteColour(OPAQUE));
    gkPrimSpriteTexture(global, &moving, 4, 0, 0, 0, 0, 8, 4, 0, 4, 4, spriteColour(OPAQUE));
    moving.vramAddress = first.texture.vramAddress;
    frame = execute();
    // Pixel (1, 1) shows 33 from the earlier upload at first's address. Pixel (5, 1) shows 44,
    // because the sprite's record was moved only after queueing.
    EXPECT_EQ(red(frame, 1, 1), 33);
    EXPECT_EQ(red(frame, 5, 1), 44);
}

TEST_F(TextureTest, A24BitUploadFillsTheFrameTheNextFlipMakesTheDrawingTarget)
{
    setUpScreen();
    constexpr u32 PW = 640, PH = 512;
    // Three bytes a pixel in main memory: red from x, green from y, blue 0x5A.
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
        // The upload targets the frame the queue is being built for, named by primContext, not the
        // one on show.
        record.vramAddress = global->screenBuffer[context];
        gkTextureSetBufferWidth(&record);
        EXPECT_EQ(record.bufferWidth, 10u);
        gkTextureUpload(global, &record);
        // The flip makes the queued frame the active buffer, and later drawing moves to the other
        // context.
        gkSyncFlip(global);
        EXPECT_EQ(global->activeBuffer, context); // the frame is drawn where it was queued
        EXPECT_NE(global->primContext, context);
        // Executes what was queued before the flip, into the frame it was queued for.
        gkQueueExecute(global);
        std::vector<u8> drawn = twk::displayReadVram(global->screenBuffer[context], FRAME_BYTES);
        EXPECT_EQ(at(drawn, 0, 0), (Rgba{0, 0, 0x5A, 0x00}));
        // Red is x cut to a byte. The upload writes three bytes a pixel and leaves the fourth as
        // it was.
        EXPECT_EQ(at(drawn, 300, 200), (Rgba{300 & 0xFF, 200, 0x5A, 0x00})); // alpha kept
        EXPECT_EQ(at(drawn, 639, 511), (Rgba{639 & 0xFF, 511 & 0xFF, 0x5A, 0x00}));
        // The second flip puts the frame on show. displayLastFrame gives three bytes a pixel, so
        // green at (300, 200) is byte 1 of its triple.
        gkSyncFlip(global); // now shown
        std::vector<u8> shown;
        ASSERT_TRUE(twk::displayLastFrame(&shown));
        EXPECT_EQ(shown[(200 * 640 + 300) * 3 + 1], 200);
        gkSetQueueMode(global, GK_QUEUE_ONESHOT);
    }
}

// A plain reading of the pixel rules, one pixel at a time, for the random
// sprites below: the frame as it was, the texture's words in video memory.
constexpr int SUBTEXEL_BITS = 8; // coordinates in 1/256 texel
constexpr s64 SUBTEXELS = s64{1} << SUBTEXEL_BITS;
constexpr s64 HALF_TEXEL = SUBTEXELS / 2;
// Two 8-bit weights multiplied give 16 fraction bits; WEIGHT_ROUNDING is half of one unit of
// those, so results round half up.
constexpr int WEIGHT_BITS = 2 * SUBTEXEL_BITS;
constexpr s64 WEIGHT_ROUNDING = s64{1} << (WEIGHT_BITS - 1);
constexpr int ALPHA_SHIFT = 7; // x / 128
constexpr int CHANNEL_MAX = 255;
// Bit positions of the four 2-bit fields in a blend value, and of its 8-bit fixed value. The
// reference decodes gkBlend's values with them, so the comparison holds only while they match
// gkBlend's layout.
constexpr int BLEND_A = 0, BLEND_B = 2, BLEND_C = 4, BLEND_D = 6, BLEND_FIX = 32;

struct ReferenceSprite {
    // Points at the bytes also written to video memory, so the reference samples exactly what the
    // console holds.
    const std::vector<u8> *texels; // bufferWidth x 64 words a row
    u32 width, height, bufferWidth;
    s32 psm;
    u32 filter;
    float x1, y1, u1, v1, x2, y2, u2, v2;
    Rgba colour;
    bool blending;
    u64 blend;
    bool perPixel, alphaTest;
};

// A CT24 texture's fourth byte is ignored, and its alpha counts as OPAQUE.
Rgba referenceTexel(const ReferenceSprite &s, int u, int v)
{
    size_t i =
        (static_cast<size_t>(v) * s.bufferWidth * GK_BUFFER_WIDTH_UNIT + static_cast<size_t>(u)) *
        4;
    const std::vector<u8> &t = *s.texels;
    return {t[i], t[i + 1], t[i + 2], s.psm == GK_PSM_CT24 ? OPAQUE : t[i + 3]};
}

// The pixels [first, last) a sprite covers along one axis, and where each
// samples the texture, in 1/256 texel.
struct Axis {
    int first, last;
    double p1, t1, scale;
    // first is the first pixel whose centre p + 0.5 is at or past a1, and last the first whose
    // centre reaches a2, both kept within the screen. So a1 = 1.4 gives ceil(0.9) = 1 and a2 = 5.5
    // gives ceil(5.0) = 5: pixels 1 to 4. When a1 equals a2, first equals last, and the scale, a
    // division by zero there, is never used.
    void set(float a1, float a2, float b1, float b2, int limit)
    {
        p1 = a1;
        t1 = b1;
        scale = (static_cast<double>(b2) - b1) / (static_cast<double>(a2) - a1);
        first = std::max(0, static_cast<int>(std::ceil(a1 - 0.5)));
        last = std::min(limit, static_cast<int>(std::ceil(a2 - 0.5)));
    }
    s64 fixed(int p) const
    {
        // The texture coordinate at pixel p's centre, floored to 1/256 texel. In the window test
        // t1 = 2 and the scale is 2, so pixel 20 with p1 = 20 gives 2 + 0.5 x 2 = 3 texels, or
        // 768.
        return static_cast<s64>(std::floor((t1 + (p + 0.5 - p1) * scale) * SUBTEXELS));
    }
};

int clampTo(s64 index, u32 size)
{
    // Clamps a texel index to the picture's edge; sizes here are at least 1, so the range is never
    // empty.
    return static_cast<int>(std::clamp<s64>(index, 0, static_cast<s64>(size) - 1));
}

void drawReference(const ReferenceSprite &s, s32 framePsm, std::vector<u8> &frame)
{
    float x1 = s.x1, x2 = s.x2, u1 = s.u1, u2 = s.u2, y1 = s.y1, y2 = s.y2, v1 = s.v1, v2 = s.v2;
    // Corners are put in order together with their texel coordinates. A rectangle given backwards
    // therefore draws the same, and u2 < u1 still mirrors the picture.
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(u1, u2);
    }
    if (y2 < y1) {
        std::swap(y1, y2);
        std::swap(v1, v2);
    }
    Axis ax, ay;
    ax.set(x1, x2, u1, u2, W);
    ay.set(y1, y2, v1, v2, twk::SCREEN_HEIGHT);
    for (int y = ay.first; y < ay.last; ++y)
        for (int x = ax.first; x < ax.last; ++x) {
            Rgba t{};
            if (s.filter == GK_FILTER_LINEAR) {
                // Bilinear: taking off half a texel makes the whole part the top-left texel of the
                // four, and the fraction the weight of the right and lower ones. The shift floors
                // negatives, so -64 gives column -1 and weight 192, with both sides clamped to
                // texel 0.
                s64 left = ax.fixed(x) - HALF_TEXEL, top = ay.fixed(y) - HALF_TEXEL;
                s64 column = left >> SUBTEXEL_BITS, row = top >> SUBTEXEL_BITS;
                int u0 = clampTo(column, s.width), u1b = clampTo(column + 1, s.width);
                int v0 = clampTo(row, s.height), v1b = clampTo(row + 1, s.height);
                s64 wx = left - column * SUBTEXELS, wy = top - row * SUBTEXELS;
                Rgba a = referenceTexel(s, u0, v0), b = referenceTexel(s, u1b, v0);
                Rgba c = referenceTexel(s, u0, v1b), d = referenceTexel(s, u1b, v1b);
                const s64 vx = SUBTEXELS - wx, vy = SUBTEXELS - wy;
                // The four weights sum to 256 x 256; adding half a unit and shifting by 16 rounds
                // to nearest.
                for (size_t k = 0; k < 4; ++k)
                    t[k] = static_cast<int>((a[k] * vx * vy + b[k] * wx * vy + c[k] * vx * wy +
                                             d[k] * wx * wy + WEIGHT_ROUNDING) >>
                                            WEIGHT_BITS);
            } else {
                // Nearest takes the texel holding the sample point, clamped to the edge.
                t = referenceTexel(s, clampTo(ax.fixed(x) >> SUBTEXEL_BITS, s.width),
                                   clampTo(ay.fixed(y) >> SUBTEXEL_BITS, s.height));
            }
            Rgba cs;
            // Modulation as in the modulate test, alpha included, clamped to 255.
            for (size_t k = 0; k < 4; ++k)
                cs[k] = std::min(CHANNEL_MAX, t[k] * s.colour[k] >> ALPHA_SHIFT);
            const int as = cs[3];
            // The alpha test drops a pixel whose modulated alpha is 0, leaving every byte of the
            // frame as it was.
            if (s.alphaTest && as == 0)
                continue;
            u8 *pixel = &frame[(static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 4];
            // With per pixel on, only alphas of 128 and up blend; the rest are written as cs.
            const bool blend = s.blending && (!s.perPixel || as >= OPAQUE);
            // A 24-bit frame's alpha counts as 128 when a blend weighs by it.
            const int ad = framePsm == GK_PSM_CT32 ? pixel[3] : OPAQUE;
            auto field = [&](int shift) { return static_cast<int>((s.blend >> shift) & 3); };
            const int c = field(BLEND_C);
            const int fix = static_cast<int>((s.blend >> BLEND_FIX) & CHANNEL_MAX);
            // C picks As or Ad, and any other field value, 3 included, takes the fixed value.
            const int weight = c == GK_BLEND_AS ? as : c == GK_BLEND_AD ? ad : fix;
            for (size_t k = 0; k < 3; ++k) {
                const int values[] = {cs[k], pixel[k], 0, 0}; // Cs, Cd, zero (and 3)
                // The shift floors a negative product, as in the 199 of the blend test's "rounds
                // down" case.
                const int out = blend
                                    ? ((values[field(BLEND_A)] - values[field(BLEND_B)]) * weight >>
                                       ALPHA_SHIFT) +
                                          values[field(BLEND_D)]
                                    : cs[k];
                pixel[k] = static_cast<u8>(std::clamp(out, 0, CHANNEL_MAX));
            }
            // A 32-bit frame takes the modulated alpha whether or not the colour blended; a 24-bit
            // frame's alpha byte is never touched.
            if (framePsm == GK_PSM_CT32)
                pixel[3] = static_cast<u8>(as);
        }
}

// Where two frames first differ ("" when they are equal).
std::string firstDifference(const std::vector<u8> &got, const std::vector<u8> &expected)
{
    // got must hold at least as many bytes as expected; both are FRAME_BYTES here.
    for (size_t i = 0; i < expected.size(); ++i)
        if (got[i] != expected[i]) {
            const size_t pixel = i / 4;
            return "pixel " + std::to_string(pixel % W) + ", " + std::to_string(pixel / W) +
                   " byte " + std::to_string(i % 4) + ": " + std::to_string(got[i]) + " drawn, " +
                   std::to_string(expected[i]) + " expected";
        }
    return "";
}

// Sprites of every kind (placed one to one, cut from a window, stretched,
// squeezed, mirrored, off the screen's edges; any colour, blending and test)
// over a frame of noise: the renderer's fast paths must draw exactly what the
// rules say.
TEST_F(TextureTest, RandomSpritesDrawWhatThePlainRulesSay)
{
    // A fixed seed makes every run draw the same sprites, so a failure repeats.
    std::mt19937 random(20261214);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto chance = [&](int percent) { return pick(0, 99) < percent; };
    constexpr int SPRITES = 250;
    // Texels go straight into video memory through displayWriteVram, with no upload queued, so
    // only the drawing is compared.
    constexpr u32 TEXTURE_ADDRESS = 3u << 20;
    for (s32 framePsm : {GK_PSM_CT24, GK_PSM_CT32}) {
        SCOPED_TRACE(framePsm == GK_PSM_CT24 ? "24-bit frame" : "32-bit frame");
        setUpScreen(framePsm);
        // The host frame mirrors this buffer. The reference applies each sprite to it as the
        // console draws the same sprite, and with no flip both keep building on the last result.
        const u32 frameAddress = global->screenBuffer[global->activeBuffer];
        std::vector<u8> frame(FRAME_BYTES);
        for (int n = 0; n < SPRITES; ++n) {
            SCOPED_TRACE(n);
            // Every 25 sprites both copies are refilled with the same noise. The first refill also
            // brings the host frame, which starts as zeros, level with video memory.
            if (n % 25 == 0) {
                for (u8 &b : frame)
                    b = static_cast<u8>(random());
                twk::displayWriteVram(frameAddress, frame.data(), FRAME_BYTES);
            }
            ReferenceSprite s{};
            // A tenth of the widths and heights are a single texel, where every sample clamps to
            // the same texel.
            s.width = static_cast<u32>(chance(10) ? 1 : pick(1, 90));
            s.height = static_cast<u32>(chance(10) ? 1 : pick(1, 60));
            // The width rounded up to whole buffer-width units.
            s.bufferWidth = (s.width + GK_BUFFER_WIDTH_UNIT - 1) / GK_BUFFER_WIDTH_UNIT;
            s.psm = chance(25) ? GK_PSM_CT24 : GK_PSM_CT32;
            s.filter = chance(30) ? GK_FILTER_LINEAR : GK_FILTER_NEAREST;
            // Alphas as the skin's pictures have them (clear, opaque, up to
            // 128), or any byte.
            const int alphaStyle = pick(0, 3);
            // Whole buffer rows, so every word the reference can index is filled, and the same
            // bytes go to video memory.
            std::vector<u8> texels(static_cast<size_t>(s.bufferWidth) * GK_BUFFER_WIDTH_UNIT *
                                   s.height * 4);
            for (size_t i = 0; i < texels.size(); ++i) {
                if (i % 4 != 3)
                    texels[i] = static_cast<u8>(random());
                else
                    texels[i] = static_cast<u8>(alphaStyle == 0   ? (chance(50) ? 0 : OPAQUE)
                                                : alphaStyle == 1 ? pick(0, OPAQUE)
                                                : alphaStyle == 2 ? OPAQUE
                                                                  : pick(0, 255));
            }
            twk::displayWriteVram(TEXTURE_ADDRESS, texels.data(), static_cast<u32>(texels.size()));
            s.texels = &texels;

            const auto fw = static_cast<float>(s.width), fh = static_cast<float>(s.height);
            switch (pick(0, 3)) {
            case 0: // one to one, maybe off an edge
            case 1:
                s.x1 = static_cast<float>(pick(-20, W));
                s.y1 = static_cast<float>(pick(-20, twk::SCREEN_HEIGHT));
                s.u1 = s.v1 = 0;
                s.u2 = fw;
                s.v2 = fh;
                // Still one to one, because x2 - x1 and y2 - y1 below equal the window's size.
                if (chance(30)) { // a window inside the picture, still one to one
                    s.u1 = static_cast<float>(pick(0, static_cast<int>(s.width) - 1));
                    s.v1 = static_cast<float>(pick(0, static_cast<int>(s.height) - 1));
                }
                s.x2 = s.x1 + s.u2 - s.u1;
                s.y2 = s.y1 + s.v2 - s.v1;
                break;
            case 2: // stretched or squeezed, on whole pixels
                s.x1 = static_cast<float>(pick(-10, 600));
                s.y1 = static_cast<float>(pick(-10, 480));
                s.x2 = s.x1 + static_cast<float>(pick(1, 200));
                s.y2 = s.y1 + static_cast<float>(pick(1, 120));
                s.u1 = s.v1 = 0;
                s.u2 = fw;
                s.v2 = fh;
                break;
            default: { // anywhere, any window, maybe mirrored
                auto real = [&](float low, float high) {
                    return std::uniform_real_distribution<float>(low, high)(random);
                };
                s.x1 = real(-30, 640);
                s.y1 = real(-30, 512);
                s.x2 = s.x1 + real(-150, 150);
                s.y2 = s.y1 + real(-100, 100);
                // Texel coordinates may go two texels past either edge, where sampling clamps, and
                // may run backwards.
                s.u1 = real(-2, fw + 2);
                s.u2 = real(-2, fw + 2);
                s.v1 = real(-2, fh + 2);
                s.v2 = real(-2, fh + 2);
            }
            }
            const bool neutral = chance(60);
            for (size_t k = 0; k < 3; ++k)
                s.colour[k] = neutral ? NEUTRAL : pick(0, 255);
            const int alphaPick = pick(0, 3);
            // Sprite alpha is 128, 64 or any byte, so modulated alphas above 128 and below the
            // per-pixel threshold both occur.
            s.colour[3] = alphaPick == 0 ? OPAQUE : alphaPick == 1 ? 64 : pick(0, 255);
            s.blending = chance(85);
            const int blendPick = pick(0, 2);
            // The third choice mixes the four fields and the fixed value at random, giving cases
            // the named blends never reach.
            s.blend = blendPick == 0 ? GK_BLEND_SPRITE_OVER
                      : blendPick == 1
                          ? GK_BLEND_FRAME_OVER
                          : gkBlend(static_cast<u32>(pick(0, 3)), static_cast<u32>(pick(0, 3)),
                                    static_cast<u32>(pick(0, 3)), static_cast<u32>(pick(0, 3)),
                                    static_cast<u8>(pick(0, 255)));
            s.perPixel = chance(15);
            s.alphaTest = chance(50);

            GkTexture texture{};
            texture.width = s.width;
            texture.height = s.height;
            texture.psm = static_cast<u8>(s.psm);
            texture.bufferWidth = s.bufferWidth;
            texture.vramAddress = TEXTURE_ADDRESS;
            texture.filter = s.filter;
            // Each sprite sets all three states before it is queued.
            gkSetPrimAlpha(global, s.blending ? 1 : 0);
            gkSetPrimBlend(global, s.blend, s.perPixel ? 1 : 0);
            gkSetAlphaTest(global, s.alphaTest ? GK_ATEST_ON : GK_ATEST_OFF);
            gkPrimSpriteTexture(
                global, &texture, s.x1, s.y1, 0, s.u1, s.v1, s.x2, s.y2, 0, s.u2, s.v2,
                gkColour(static_cast<u8>(s.colour[0]), static_cast<u8>(s.colour[1]),
                         static_cast<u8>(s.colour[2]), static_cast<u8>(s.colour[3])));
            // The reference draws into the host copy first; then the console executes the same
            // sprite.
            drawReference(s, framePsm, frame);
            const std::vector<u8> drawn = execute();
            // Asserted: once a sprite differs, the two frames stay apart and every later
            // comparison would fail too.
            ASSERT_EQ(firstDifference(drawn, frame), "")
                << "sprite " << s.width << "x" << s.height << " at (" << s.x1 << ", " << s.y1
                << ")-(" << s.x2 << ", " << s.y2 << "), window (" << s.u1 << ", " << s.v1 << ")-("
                << s.u2 << ", " << s.v2 << "), filter " << s.filter << ", blend " << s.blend;
        }
    }
}

// Uploads of any width and format over video memory full of noise, some
// running past its end: each row's whole pixels land in place, a 24-bit
// pixel's alpha byte stays, nothing else changes.
TEST_F(TextureTest, RandomUploadsWriteEveryWholePixelThatFitsAndNothingElse)
{
    std::mt19937 random(1214);
    auto pick = [&](u32 low, u32 high) {
        return std::uniform_int_distribution<u32>(low, high)(random);
    };
    setUpScreen();
    constexpr u32 AREA = 1u << 20; // the last MiB of video memory
    constexpr u32 AREA_START = twk::VRAM_BYTES - AREA;
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(n);
        std::vector<u8> memory(AREA);
        for (u8 &b : memory)
            b = static_cast<u8>(random());
        twk::displayWriteVram(AREA_START, memory.data(), AREA);

        GkTexture record{};
        record.width = pick(1, 700);
        record.height = pick(1, 40);
        record.psm = static_cast<u8>(pick(0, 1) ? GK_PSM_CT24 : GK_PSM_CT32);
        gkTextureSetBufferWidth(&record);
        // Bytes from one row's start to the next in video memory: four a pixel even for CT24,
        // across the whole buffer width.
        const u32 stride = record.bufferWidth * GK_BUFFER_WIDTH_UNIT * 4;
        // Anywhere in the area, or so that the last rows fall off its end.
        const u32 extent = (record.height - 1) * stride + record.width * 4;
        // Every third record starts within extent bytes of the end, rounded down to 256, so its
        // last rows run past VRAM_BYTES. The rest start on any 256-byte step inside the area.
        record.vramAddress = n % 3 == 0 ? (twk::VRAM_BYTES - pick(1, extent)) / 256 * 256
                                        : AREA_START + pick(0, AREA / 256 - 1) * 256;
        // Main memory holds CT24 packed at three bytes a pixel, and CT32 at four.
        const u32 sourceBytes = record.psm == GK_PSM_CT24 ? 3 : 4;
        std::vector<u8> pixels(static_cast<size_t>(record.width) * record.height * sourceBytes);
        for (u8 &b : pixels)
            b = static_cast<u8>(random());
        record.pixels = pixels.data();

        // Builds the expected memory. Rows stop at the first whose start is at or past the end,
        // and each row writes only the pixels whose whole 4-byte word fits. A CT24 pixel copies
        // three bytes, so its fourth keeps its noise.
        for (u32 y = 0; y < record.height; ++y) {
            const std::uint64_t start = record.vramAddress + static_cast<std::uint64_t>(y) * stride;
            if (start >= twk::VRAM_BYTES)
                break;
            // A row starting 9 bytes before the end fits 2 pixels, and its last byte is left
            // alone.
            const u32 fits = static_cast<u32>((twk::VRAM_BYTES - start) / 4);
            for (u32 x = 0; x < std::min(record.width, fits); ++x) {
                u8 *word = &memory[start - AREA_START + x * 4];
                const u8 *source =
                    &pixels[(static_cast<size_t>(y) * record.width + x) * sourceBytes];
                std::copy(source, source + sourceBytes, word);
            }
        }
        gkTextureUpload(global, &record);
        gkQueueExecute(global);
        const std::vector<u8> written = twk::displayReadVram(AREA_START, AREA);
        // The whole area is compared, so the gaps past width in each row, and everything outside
        // the upload, must keep their noise.
        ASSERT_TRUE(written == memory) << record.width << "x" << record.height << " format "
                                       << int(record.psm) << " at " << record.vramAddress;
    }
}

} // namespace
