// Tests of the graphics kit and the display: settings, memory, text, flip, blending.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/console/display_font.h"
#include "platform/ee/ee_graphics.h"
#include "tests/support/test_console.h"

namespace {

using twk::test::TestConsole;

// W and H give the screen's size, and FRAME_BYTES is one frame buffer at four bytes a pixel. The
// PAL test expects the allocation pointer at whole multiples of FRAME_BYTES.
constexpr int W = twk::SCREEN_WIDTH;
constexpr int H = twk::SCREEN_HEIGHT;
constexpr u32 FRAME_BYTES = W * H * 4;
// 0x80 is the alpha that the opaque case of the blending test uses.
constexpr GkColour BLACK = gkColour(0, 0, 0, 0x80);
constexpr GkColour TEXT = gkColour(0x80, 0x80, 0x80, 0x80);
// A channel above this is ink on black.
constexpr int INK = 40;

using Rgb = std::array<int, 3>;

// Starts inverted, so the first inked pixel sets all four sides. With no ink, right stays below
// left.
struct Box {
    int left = W, top = H, right = -1, bottom = -1; // inclusive; empty when right < left
    bool empty() const { return right < left; }
};

Rgb pixel(const std::vector<u8> &frame, int x, int y)
{
    // Frames from displayLastFrame are packed RGB, three bytes a pixel, row by row, W pixels wide.
    // TheSavedPictureHoldsTheLastFrameShown relies on the same layout.
    size_t i = (static_cast<size_t>(y) * W + x) * 3;
    return {frame[i], frame[i + 1], frame[i + 2]};
}

// Scans the whole frame. A pixel counts when its brightest channel exceeds INK, and the box grows
// to take it in, inclusive on all sides.
Box inkBox(const std::vector<u8> &frame)
{
    Box box;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb p = pixel(frame, x, y);
            if (std::max({p[0], p[1], p[2]}) > INK) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    return box;
}

std::string describe(const Box &box)
{
    return "ink (" + std::to_string(box.left) + ", " + std::to_string(box.top) + ")-(" +
           std::to_string(box.right) + ", " + std::to_string(box.bottom) + ")";
}

std::string describe(const Rgb &p)
{
    return "rgb(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
           std::to_string(p[2]) + ")";
}

// Channels are checked one by one, and the check stops at the first one out of tolerance, so a bad
// pixel gives a single failure message.
void expectNear(const Rgb &actual, const Rgb &expected, int tolerance = 1)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > tolerance) {
            ADD_FAILURE() << "got " << describe(actual) << ", expected " << describe(expected);
            return;
        }
}

class GraphicsTest : public ::testing::Test {
protected:
    // Each test boots its own console, so state set by one test cannot reach the next.
    void SetUp() override
    {
        twk::ConsoleOptions options = twk::test::testConsoleOptions();
        options.clockSpeed = 1000; // a vertical sync every 20 host microseconds
        console = std::make_unique<TestConsole>(options);
        ASSERT_TRUE(console->booted()) << console->error();
    }

    // The program's video set-up, and the font as its text screens upload it.
    void setUpVideo()
    {
        // Spacing 0.35 is the value the text test later passes to textLineWidths, so its measured
        // widths match what is drawn.
        font = gkFontInit(GK_FONT_ROM, nullptr);
        ASSERT_NE(font, nullptr);
        global = twk::test::initProgramScreen();
        ASSERT_NE(global, nullptr);
        // Resets the video memory allocation to the end of the frame buffers, so the font lands at
        // 2 * FRAME_BYTES.
        gkVramClear(global);
        font->align = GK_ALIGN_LEFT;
        font->spacing = 0.35f;
        ASSERT_EQ(gkFontUpload(global, font), 0);
    }

    // A frame pass as the programs make it: what was queued before is drawn
    // after the flip, and shown by the next one.
    std::vector<u8> pass()
    {
        // The flip comes before execution, so work queued earlier is drawn into the new back
        // buffer and only the next flip shows it.
        gkSyncFlip(global);
        gkQueueExecute(global);
        std::vector<u8> frame;
        EXPECT_TRUE(twk::displayLastFrame(&frame));
        return frame;
    }

    // The frame that shows what `draw` queues on a black screen.
    template <typename Draw> std::vector<u8> frameOf(Draw draw)
    {
        // Takes two passes. The first draws into the back buffer while showing the older one, and
        // the second flips the drawn buffer into view.
        gkClear(global, BLACK);
        draw();
        pass();
        return pass();
    }

    std::vector<u8> textFrame(const char *text, float x, float y, float scale,
                              s32 align = GK_ALIGN_LEFT)
    {
        // Alignment is kept in the font, so it stays set after this call.
        font->align = align;
        return frameOf([&] { gkFontPrintScaled(global, font, x, y, 3, scale, TEXT, text); });
    }

    std::unique_ptr<TestConsole> console;
    GkGlobal *global = nullptr;
    GkFont *font = nullptr;
};

TEST_F(GraphicsTest, ThePalScreenReportsItsSettingsAndPlacesItsBuffers)
{
    struct Case {
        const char *name;
        s32 psm;
        s32 zBuffering;
        s32 doubleBuffering;
        u32 framesAndZ; // buffers of 640x512 words before the first free byte
    };
    // framesAndZ counts buffers: two for double buffering and one more for a Z buffer. The 24-bit
    // case still takes four bytes a pixel by these expectations.
    const Case cases[] = {
        {.name = "the programs' settings", .psm = GK_PSM_CT24, .zBuffering = 0,
         .doubleBuffering = 1, .framesAndZ = 2},
        {.name = "Z buffer left on", .psm = GK_PSM_CT24, .zBuffering = 1, .doubleBuffering = 1,
         .framesAndZ = 3},
        {.name = "single-buffered, 32-bit", .psm = GK_PSM_CT32, .zBuffering = 0,
         .doubleBuffering = 0, .framesAndZ = 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults are checked before they are changed: double-buffered 32-bit colour with a Z
        // buffer.
        GkGlobal *g = gkInitGlobal(GK_MODE_PAL, 0x100000, 0x40000);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->mode, GK_MODE_PAL);
        EXPECT_EQ(g->width, W);
        EXPECT_EQ(g->height, H);
        EXPECT_EQ(g->interlaced, GK_INTERLACED);
        EXPECT_EQ(g->field, GK_FIELD);
        EXPECT_EQ(g->doubleBuffering, 1);
        EXPECT_EQ(g->psm, GK_PSM_CT32);
        EXPECT_EQ(g->zBuffering, 1);
        EXPECT_EQ(g->oneShotQueueSize, 0x100000u);
        EXPECT_EQ(g->persistentQueueSize, 0x40000u);

        g->psm = c.psm;
        g->zBuffering = c.zBuffering;
        g->doubleBuffering = c.doubleBuffering;
        g->primAAEnable = 0;
        gkInitScreen(g);
        gkSetQueueMode(g, GK_QUEUE_ONESHOT);
        gkSetPrimAlpha(g, 1);
        EXPECT_EQ(g->psm, c.psm);
        EXPECT_EQ(g->zBuffering, c.zBuffering);
        EXPECT_EQ(g->queueMode, GK_QUEUE_ONESHOT);
        EXPECT_EQ(g->primAlphaEnable, 1);
        // For example, with the Z buffer left on the pointer must sit at 3 * FRAME_BYTES.
        EXPECT_EQ(g->vramPointer, c.framesAndZ * FRAME_BYTES);
    }
}

TEST_F(GraphicsTest, TheFontTakesVideoMemoryAfterTheFrameBuffersUntilItIsFull)
{
    setUpVideo();
    const twk::RomFont &rom = twk::romFontFontm;
    // The atlas takes one byte a texel.
    const u32 atlasBytes = rom.atlasWidth * rom.atlasHeight;
    EXPECT_EQ(font->uploaded, 1);
    EXPECT_EQ(font->vramAddress, 2 * FRAME_BYTES);
    EXPECT_EQ(global->vramPointer, 2 * FRAME_BYTES + atlasBytes);
    std::vector<u8> inVram = twk::displayReadVram(font->vramAddress, atlasBytes);
    EXPECT_TRUE(std::equal(inVram.begin(), inVram.end(), rom.atlas)) << "the atlas in video memory";

    // Clearing the allocation goes back to the end of the frame buffers.
    gkVramClear(global);
    EXPECT_EQ(global->vramPointer, 2 * FRAME_BYTES);
    ASSERT_EQ(gkFontUpload(global, font), 0);
    EXPECT_EQ(font->vramAddress, 2 * FRAME_BYTES);

    // An upload that does not fit fails and leaves the font where it was.
    global->vramPointer = twk::VRAM_BYTES - atlasBytes + 1;
    EXPECT_LT(gkFontUpload(global, font), 0);
    EXPECT_EQ(font->vramAddress, 2 * FRAME_BYTES);
    EXPECT_EQ(global->vramPointer, twk::VRAM_BYTES - atlasBytes + 1);
}

TEST_F(GraphicsTest, TextInksTheBoxItsPositionScaleAndAlignmentGive)
{
    setUpVideo();
    const char *text = "Prosze czekac";
    const float x = 320, y = 200, scale = 0.6f;
    const float width = twk::textLineWidths(twk::romFontFontm, text, scale, 0.35f)[0];
    // 26 is the cell height that GlyphTest checks as cellTexels / texelsPerPixel.
    const float lineHeight = 26 * scale;
    struct Case {
        const char *name;
        s32 align;
        float left; // where the line's advance starts
    };
    // Each case's left comes from width. For example, with a width of 100 the centred line starts
    // at 270 and the right-aligned one at 220.
    const Case cases[] = {
        {.name = "left", .align = GK_ALIGN_LEFT, .left = x},
        {.name = "centre", .align = GK_ALIGN_CENTRE, .left = x - width / 2},
        {.name = "right", .align = GK_ALIGN_RIGHT, .left = x - width},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Box ink = inkBox(textFrame(text, x, y, scale, c.align));
        ASSERT_FALSE(ink.empty());
        SCOPED_TRACE(describe(ink));
        // Ink starts within a side bearing of the line's start and ends within
        // one of its end, from just under the top to above the line's bottom.
        EXPECT_GE(ink.left, c.left);
        EXPECT_LE(ink.left, c.left + 3);
        EXPECT_LE(ink.right, c.left + width);
        EXPECT_GE(ink.right, c.left + width - 4);
        EXPECT_GE(ink.top, y);
        EXPECT_LE(ink.top, y + 5);
        EXPECT_LT(ink.bottom, y + lineHeight);
        EXPECT_GE(ink.bottom, y + lineHeight / 2);
    }

    // Twice the scale: twice the size. A new line starts one line lower.
    Box small = inkBox(textFrame("H", 100, 100, 0.6f));
    Box large = inkBox(textFrame("H", 100, 100, 1.2f));
    int smallHeight = small.bottom - small.top + 1, largeHeight = large.bottom - large.top + 1;
    // Two pixels of slack allow for rounding at each scale.
    EXPECT_NEAR(largeHeight, 2 * smallHeight, 2) << describe(small) << " " << describe(large);
    Box twoLines = inkBox(textFrame("H\nH", 100, 100, 0.6f));
    // The second line's bottom lies one lineHeight lower, 26 * 0.6 = 15.6 pixels.
    EXPECT_NEAR(twoLines.bottom - small.bottom, lineHeight, 1) << describe(twoLines);
}

TEST_F(GraphicsTest, TheCommandLineProgressScreenLayoutKeepsItsTextsApart)
{
    setUpVideo();
    struct Element {
        const char *text;
        float x, y, scale;
    };
    const Element prompt = {"Prosze czekac", 20, 154, 0.6f};
    const Element barStart = {"[", 228, 154, 0.6f};
    const Element firstCell = {":", 240, 154, 0.6f};
    const Element secondCell = {":", 252, 154, 0.6f};
    const Element lastCell = {":", 480, 154, 0.6f};
    const Element barEnd = {"]", 492, 154, 0.6f};
    // These are the progress screen's parts from left to right on one baseline, each drawn alone
    // so its ink can be measured.
    const Element row[] = {prompt, barStart, firstCell, secondCell, lastCell, barEnd};
    std::vector<Box> boxes;
    for (const Element &e : row) {
        boxes.push_back(inkBox(textFrame(e.text, e.x, e.y, e.scale)));
        ASSERT_FALSE(boxes.back().empty()) << e.text;
    }
    // Each part's last inked column must come before the next part's first, so neighbouring boxes
    // neither touch nor overlap.
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_LT(boxes[i - 1].right, boxes[i].left)
            << "\"" << row[i - 1].text << "\" " << describe(boxes[i - 1]) << " runs into \""
            << row[i].text << "\" " << describe(boxes[i]);

    const Element wide[] = {
        {.text = "Tarnwick v1.0 Command Line\n-------------------------------", .x = 56, .y = 20,
         .scale = 0.65f},
        {.text = "Odformatowywanie w trakcie", .x = 20, .y = 130, .scale = 0.6f},
        {.text = "Operacja zakonczona niepowodzeniem", .x = 20, .y = 230, .scale = 0.6f},
    };
    for (const Element &e : wide) {
        Box box = inkBox(textFrame(e.text, e.x, e.y, e.scale));
        // Each wide text must end before three quarters of the screen's width.
        EXPECT_LT(box.right, W / 2 + W / 4) << e.text << " " << describe(box);
    }
}

TEST_F(GraphicsTest, AQueueIsShownByTheFlipAfterItsExecution)
{
    struct Case {
        const char *name;
        s32 queueMode;
        bool redrawn; // drawn again by a later execution
    };
    const Case cases[] = {
        {.name = "one-shot", .queueMode = GK_QUEUE_ONESHOT, .redrawn = false},
        {.name = "persistent", .queueMode = GK_QUEUE_PERSISTENT, .redrawn = true},
    };
    const Rgb red = {255, 0, 0}, black = {0, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set-up runs for each case, so each queue mode starts on a new screen and font.
        setUpVideo();
        gkSetQueueMode(global, c.queueMode);
        gkClear(global, gkColour(255, 0, 0, 0x80));
        std::vector<u8> frame = pass(); // flip, then the red clear into the back buffer
        // The first frame is the buffer flipped in before the red clear was executed, so it is
        // black here.
        expectNear(pixel(frame, W / 2, H / 2), black);
        frame = pass();
        expectNear(pixel(frame, W / 2, H / 2), red);
        // Nothing queued since: the other buffer is red only if the queue stayed.
        frame = pass();
        expectNear(pixel(frame, W / 2, H / 2), c.redrawn ? red : black);
    }
}

TEST_F(GraphicsTest, ClearsPaintAndTextBlendsByItsAlpha)
{
    setUpVideo();
    struct Case {
        const char *name;
        s32 primAlpha;
        GkColour over;
    };
    // Every case expects pure blue. Whatever its alpha or the primitive-alpha setting, the second
    // clear replaces the red rather than blending with it.
    const Case cases[] = {
        {.name = "half-transparent", .primAlpha = 1, .over = gkColour(0, 0, 255, 64)},
        {.name = "opaque", .primAlpha = 1, .over = gkColour(0, 0, 255, 128)},
        {.name = "transparent", .primAlpha = 1, .over = gkColour(0, 0, 255, 0)},
        {.name = "primitive alpha off", .primAlpha = 0, .over = gkColour(0, 0, 255, 64)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gkSetPrimAlpha(global, 1);
        gkClear(global, gkColour(255, 0, 0, 128));
        gkSetPrimAlpha(global, c.primAlpha);
        gkClear(global, c.over);
        // Two passes, so the buffer that was cleared is the one shown.
        pass();
        expectNear(pixel(pass(), W / 2, H / 2), {0, 0, 255});
    }

    // Text at half alpha over black reaches half of full ink.
    gkSetPrimAlpha(global, 1);
    // The largest byte of any channel anywhere in the frame.
    auto brightest = [](const std::vector<u8> &frame) {
        int most = 0;
        for (u8 v : frame)
            most = std::max<int>(most, v);
        return most;
    };
    auto letter = [&](GkColour colour) {
        return frameOf([&] { gkFontPrintScaled(global, font, 100, 100, 3, 1.0f, colour, "l"); });
    };
    std::vector<u8> full = letter(TEXT);
    std::vector<u8> half = letter(gkColour(0x80, 0x80, 0x80, 64));
    // Text grey at alpha 0x80 peaks at 255. Half alpha over black should peak near 128.
    EXPECT_EQ(brightest(full), 255);
    EXPECT_NEAR(brightest(half), 128, 1);
}

TEST_F(GraphicsTest, EveryFlipWaitsForTheNextVerticalSync)
{
    setUpVideo();
    // The length of one field in microseconds. For example, 50 fields a second give 20000.
    const std::uint64_t field = 1000000 / twk::PAL_FIELDS_PER_SECOND;
    std::uint64_t flipsBefore = twk::displayFlipCount();
    std::uint64_t start = twk::consoleClockMicros();
    for (int i = 0; i < 10; ++i) {
        std::uint64_t before = twk::consoleClockMicros();
        gkSyncFlip(global);
        // Integer division numbers the fields, so each flip must return in a later field than the
        // one it started in.
        EXPECT_GT(twk::consoleClockMicros() / field, before / field);
    }
    // Ten flips cover at least nine field lengths, since the first may begin just before a
    // boundary.
    EXPECT_GE(twk::consoleClockMicros() - start, 9 * field);
    EXPECT_EQ(twk::displayFlipCount() - flipsBefore, 10u);
}

TEST_F(GraphicsTest, TheDmaSetUpIsRecordedInOrder)
{
    EXPECT_EQ(gkDmaInitController(0, 0, 0, 0, 0, 4), 0);
    for (s32 channel : {2, 8, 9})
        EXPECT_EQ(gkDmaInitChannel(channel), 0);
    // Channel 10 is refused, and the log below shows it was not recorded.
    EXPECT_LT(gkDmaInitChannel(10), 0);
    twk::DmaLog log = twk::displayDmaLog();
    EXPECT_EQ(log.controllerInits, 1);
    EXPECT_EQ(log.controllerOptions, (std::vector<s32>{0, 0, 0, 0, 0, 4}));
    EXPECT_EQ(log.channels, (std::vector<s32>{2, 8, 9}));
}

// The PNG's chunks, and its picture inflated with zlib.
std::vector<u8> decodePng(const std::vector<u8> &file, int *width, int *height)
{
    // Reads four bytes at `at` as a big-endian number.
    auto be32 = [&](size_t at) {
        return static_cast<u32>(file[at]) << 24 | static_cast<u32>(file[at + 1]) << 16 |
               static_cast<u32>(file[at + 2]) << 8 | file[at + 3];
    };
    const u8 signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin()))
        return {};
    std::vector<u8> compressed;
    // Each chunk takes a length, a type, its data and a CRC, 12 + length bytes in all. The CRC
    // covers type and data, and any mismatch returns empty.
    for (size_t at = 8; at + 12 <= file.size();) {
        u32 length = be32(at);
        std::string type(file.begin() + at + 4, file.begin() + at + 8);
        u32 crc = static_cast<u32>(crc32(0, file.data() + at + 4, length + 4));
        if (crc != be32(at + 8 + length))
            return {};
        // IHDR's data starts with the width, then the height.
        if (type == "IHDR") {
            *width = static_cast<int>(be32(at + 8));
            *height = static_cast<int>(be32(at + 12));
        } else if (type == "IDAT") {
            auto data = file.begin() + static_cast<long>(at) + 8;
            // IDAT chunks are joined into one zlib stream.
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    // Each row holds three bytes a pixel plus one filter byte. For example, a 4x2 picture needs 4
    // * 2 * 3 + 2 = 26 bytes.
    uLongf size = static_cast<uLongf>(*width) * *height * 3 + *height;
    std::vector<u8> raw(size);
    if (uncompress(raw.data(), &size, compressed.data(), compressed.size()) != Z_OK)
        return {};
    std::vector<u8> rgb;
    for (int y = 0; y < *height; ++y) {
        auto row = raw.begin() + static_cast<long>(y) * (*width * 3 + 1);
        rgb.insert(rgb.end(), row + 1, row + 1 + *width * 3); // filter byte 0 first
    }
    return rgb;
}

TEST_F(GraphicsTest, TheSavedPictureHoldsTheLastFrameShown)
{
    setUpVideo();
    std::string error;
    std::string path = ::testing::TempDir() + "twk_frame.png";
    // Before any frame has been shown, saving fails with a "no frame" error.
    EXPECT_FALSE(twk::displaySaveFrame(path, &error));
    EXPECT_NE(error.find("no frame"), std::string::npos) << error;

    std::vector<u8> frame = frameOf([&] {
        gkClear(global, gkColour(0, 40, 90, 0x80));
        gkFontPrintScaled(global, font, 56, 20, 3, 0.65f, TEXT, "Tarnwick v1.0 Command Line");
    });
    ASSERT_TRUE(twk::displaySaveFrame(path, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int width = 0, height = 0;
    std::vector<u8> decoded = decodePng(file, &width, &height);
    // The file is removed before the checks, so a failure leaves nothing behind.
    std::remove(path.c_str());
    EXPECT_EQ(width, W);
    EXPECT_EQ(height, H);
    ASSERT_EQ(decoded.size(), frame.size());
    // Only the first differing byte is reported.
    auto mismatch = std::mismatch(decoded.begin(), decoded.end(), frame.begin());
    EXPECT_TRUE(mismatch.first == decoded.end())
        << "byte " << (mismatch.first - decoded.begin()) << " is " << int(*mismatch.first)
        << ", the frame has " << int(*mismatch.second);
}

TEST(GlyphTest, EveryPrintableCharacterHasAGlyph)
{
    const twk::RomFont &rom = twk::romFontFontm;
    // The font's range must cover printable ASCII, from space to tilde.
    ASSERT_LE(rom.firstChar, static_cast<u32>(' '));
    ASSERT_GE(rom.lastChar, static_cast<u32>('~'));
    EXPECT_EQ(rom.cellTexels / rom.texelsPerPixel, 26u);
    for (u32 c = rom.firstChar; c <= rom.lastChar; ++c) {
        const twk::RomGlyph &g = rom.glyphs[c - rom.firstChar];
        // Every glyph advances, space included. Only space may have no ink.
        EXPECT_GT(g.advance64, 0u) << "character " << c;
        if (c != ' ') {
            EXPECT_TRUE(g.width > 0 && g.height > 0) << "character " << c << " has no ink";
        }
        // Each glyph's rectangle must lie inside the atlas.
        EXPECT_LE(g.x + g.width, rom.atlasWidth);
        EXPECT_LE(g.y + g.height, rom.atlasHeight);
    }
}

TEST(WindowTest, AWindowedConsoleShowsItsFlips)
{
    // SDL's dummy video driver: a window without a desktop.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    options.clockSpeed = 1000;
    // With the window shown, three passes make the last frame shown one of the green clears.
    options.window = true;
    TestConsole console(options);
    ASSERT_TRUE(console.booted()) << console.error();
    GkGlobal *global = gkInitGlobal(GK_MODE_PAL, 0x100000, 0x40000);
    gkInitScreen(global);
    gkSetQueueMode(global, GK_QUEUE_ONESHOT);
    for (int i = 0; i < 3; ++i) {
        gkClear(global, gkColour(0, 255, 0, 0x80));
        gkSyncFlip(global);
        gkQueueExecute(global);
    }
    std::vector<u8> frame;
    ASSERT_TRUE(twk::displayLastFrame(&frame));
    // The clear covers the whole screen, so its corner pixel is green as well.
    expectNear(pixel(frame, 0, 0), {0, 255, 0});
}

} // namespace
