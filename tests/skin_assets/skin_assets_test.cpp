// Checks the committed skin pictures: TGA headers, sizes, strip colours, highlight alphas,
// and that the build embeds each pixel block unchanged and aligned.
#include "ee/ui/skin_assets.h"
#include "ee/ui/tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The alpha depth the descriptor byte must give for 32-bit pictures; 24-bit ones must give 0.
constexpr u8 TGA_ALPHA_BITS = 8;
// Each embedded pixel array must start on a 16-byte boundary.
constexpr size_t PIXEL_BLOCK_ALIGNMENT = 16;
// The sum of all fifty pixel-block sizes; adding, removing or resizing a picture changes it.
constexpr size_t SKIN_TOTAL_BYTES = 4243254;
// Every progress strip is one pixel wide and this many rows tall, three bytes a row.
constexpr int STRIP_ROWS = 17;

// A picture's number, its embedded pixel array and the width, height and depth its file's header
// must give.
struct Picture {
    int number;
    const u8* embedded;
    unsigned width, height, bits;
};

// Listed in number order, so PICTURES[n - 1] is picture n.
const Picture PICTURES[] = {
    {.number = 1, .embedded = skinAsset01, .width = 640, .height = 512, .bits = 24},
    {.number = 2, .embedded = skinAsset02, .width = 336, .height = 68, .bits = 32},
    {.number = 3, .embedded = skinAsset03, .width = 131, .height = 54, .bits = 32},
    {.number = 4, .embedded = skinAsset04, .width = 109, .height = 50, .bits = 32},
    {.number = 5, .embedded = skinAsset05, .width = 167, .height = 154, .bits = 32},
    {.number = 6, .embedded = skinAsset06, .width = 229, .height = 157, .bits = 32},
    {.number = 7, .embedded = skinAsset07, .width = 507, .height = 22, .bits = 32},
    {.number = 8, .embedded = skinAsset08, .width = 149, .height = 36, .bits = 32},
    {.number = 9, .embedded = skinAsset09, .width = 153, .height = 24, .bits = 32},
    {.number = 10, .embedded = skinAsset10, .width = 346, .height = 512, .bits = 24},
    {.number = 11, .embedded = skinAsset11, .width = 484, .height = 85, .bits = 32},
    {.number = 12, .embedded = skinAsset12, .width = 185, .height = 20, .bits = 32},
    {.number = 13, .embedded = skinAsset13, .width = 110, .height = 12, .bits = 32},
    {.number = 14, .embedded = skinAsset14, .width = 129, .height = 13, .bits = 32},
    {.number = 15, .embedded = skinAsset15, .width = 41, .height = 15, .bits = 32},
    {.number = 16, .embedded = skinAsset16, .width = 60, .height = 17, .bits = 32},
    {.number = 17, .embedded = skinAsset17, .width = 183, .height = 16, .bits = 32},
    {.number = 18, .embedded = skinAsset18, .width = 192, .height = 16, .bits = 32},
    {.number = 19, .embedded = skinAsset19, .width = 429, .height = 311, .bits = 32},
    {.number = 20, .embedded = skinAsset20, .width = 237, .height = 135, .bits = 32},
    {.number = 21, .embedded = skinAsset21, .width = 288, .height = 18, .bits = 32},
    {.number = 22, .embedded = skinAsset22, .width = 51, .height = 16, .bits = 32},
    {.number = 23, .embedded = skinAsset23, .width = 64, .height = 16, .bits = 32},
    {.number = 24, .embedded = skinAsset24, .width = 65, .height = 16, .bits = 32},
    {.number = 25, .embedded = skinAsset25, .width = 65, .height = 16, .bits = 32},
    {.number = 26, .embedded = skinAsset26, .width = 77, .height = 16, .bits = 32},
    {.number = 27, .embedded = skinAsset27, .width = 51, .height = 23, .bits = 32},
    {.number = 28, .embedded = skinAsset28, .width = 46, .height = 23, .bits = 32},
    {.number = 29, .embedded = skinAsset29, .width = 388, .height = 69, .bits = 32},
    {.number = 30, .embedded = skinAsset30, .width = 326, .height = 18, .bits = 32},
    {.number = 31, .embedded = skinAsset31, .width = 285, .height = 17, .bits = 32},
    {.number = 32, .embedded = skinAsset32, .width = 308, .height = 17, .bits = 32},
    {.number = 33, .embedded = skinAsset33, .width = 368, .height = 41, .bits = 32},
    {.number = 34, .embedded = skinAsset34, .width = 1, .height = 17, .bits = 24},
    {.number = 35, .embedded = skinAsset35, .width = 1, .height = 17, .bits = 24},
    {.number = 36, .embedded = skinAsset36, .width = 1, .height = 17, .bits = 24},
    {.number = 37, .embedded = skinAsset37, .width = 1, .height = 17, .bits = 24},
    {.number = 38, .embedded = skinAsset38, .width = 1, .height = 17, .bits = 24},
    {.number = 39, .embedded = skinAsset39, .width = 1, .height = 17, .bits = 24},
    {.number = 40, .embedded = skinAsset40, .width = 360, .height = 82, .bits = 32},
    {.number = 41, .embedded = skinAsset41, .width = 344, .height = 35, .bits = 32},
    {.number = 42, .embedded = skinAsset42, .width = 331, .height = 35, .bits = 32},
    {.number = 43, .embedded = skinAsset43, .width = 48, .height = 22, .bits = 32},
    {.number = 44, .embedded = skinAsset44, .width = 53, .height = 51, .bits = 32},
    {.number = 45, .embedded = skinAsset45, .width = 405, .height = 72, .bits = 32},
    {.number = 46, .embedded = skinAsset46, .width = 163, .height = 150, .bits = 32},
    {.number = 47, .embedded = skinAsset47, .width = 188, .height = 22, .bits = 32},
    {.number = 48, .embedded = skinAsset48, .width = 200, .height = 120, .bits = 32},
    {.number = 49, .embedded = skinAsset49, .width = 200, .height = 120, .bits = 32},
    {.number = 50, .embedded = skinAsset50, .width = 388, .height = 286, .bits = 32},
};

// Pixel bytes without the header: picture 5 is 167 x 154 x 4 = 102872, which with the 18-byte
// header makes a 102890-byte file.
size_t blockSize(const Picture& p) { return size_t(p.width) * p.height * (p.bits / 8); }

// The one file of assets/skin whose name starts with the picture's two-digit number.
std::vector<u8> readPicture(int number) {
    // Room for the two digits, the underscore and the terminator, with bytes to spare.
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d_", number);
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::path(TWK_SOURCE_DIR) / "assets" / "skin")) {
        std::string name = entry.path().filename().string();
        // A name must both start with the prefix and end in ".tga".
        if (name.starts_with(prefix) && name.ends_with(".tga")) found.push_back(entry.path());
    }
    // No match or several matches is a non-fatal failure; the empty result then fails the caller's
    // size assertion for that picture.
    if (found.size() != 1) {
        ADD_FAILURE() << "picture #" << number << ": " << found.size() << " files";
        return {};
    }
    std::ifstream in(found[0], std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian 16-bit value: the low byte comes first.
unsigned le16(const std::vector<u8>& b, size_t at) { return b[at] | b[at + 1] << 8; }

TEST(SkinAssets, EveryFileIsAnUncompressedTopLeftTgaOfItsSizeAndIsEmbeddedUnchanged) {
    size_t total = 0;
    for (const Picture& p : PICTURES) {
        SCOPED_TRACE("picture #" + std::to_string(p.number));
        std::vector<u8> file = readPicture(p.number);
        // Only a lower bound here, so bytes after the pixel block go unchecked by this test.
        ASSERT_GE(file.size(), TGA_HEADER_SIZE + blockSize(p));
        EXPECT_EQ(file[TGA_ID_LENGTH_AT], 0) << "image ID length";
        EXPECT_EQ(file[TGA_COLOUR_MAP_TYPE_AT], 0) << "colour-map type";
        EXPECT_EQ(file[TGA_IMAGE_TYPE_AT], TGA_TRUE_COLOUR) << "image type";
        // Every byte from the colour-map fields up to the width, the origin included, must be
        // zero.
        for (size_t i = TGA_COLOUR_MAP_FIRST_AT; i < TGA_WIDTH_AT; ++i)
            EXPECT_EQ(file[i], 0) << "colour map / origin byte " << i;
        EXPECT_EQ(le16(file, TGA_WIDTH_AT), p.width);
        EXPECT_EQ(le16(file, TGA_HEIGHT_AT), p.height);
        EXPECT_EQ(file[TGA_BITS_PER_PIXEL_AT], p.bits);
        // The top-first bit is always required; the alpha depth depends on the picture's bits per
        // pixel.
        EXPECT_EQ(file[TGA_DESCRIPTOR_AT], TGA_TOP_FIRST | (p.bits == 32 ? TGA_ALPHA_BITS : 0))
            << "descriptor";

        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.embedded) % PIXEL_BLOCK_ALIGNMENT, 0u);
        // The header is not embedded, only the pixel block, and it must match the array byte for
        // byte.
        EXPECT_TRUE(std::equal(file.begin() + TGA_HEADER_SIZE, file.begin() + TGA_HEADER_SIZE + blockSize(p),
                               p.embedded))
            << "the embedded array differs from the file's pixel block";
        total += blockSize(p);
    }
    // A picture left out of PICTURES would make the total fall short.
    EXPECT_EQ(total, SKIN_TOTAL_BYTES);
}

// A run of rows whose colour fades linearly from top to bottom (rounded to nearest).
struct Fade {
    // First and last rows of the run, both included.
    int first, last;
    // Colours as 0xRRGGBB, so shifting by 0, 8 and 16 gives blue, green and red.
    u32 top, bottom;
};

// A strip's number and its runs, which together must visit all 17 rows.
struct Strip {
    int number;
    std::vector<Fade> runs;
};

// The low byte after shifting: 0xff836d shifted by 16 gives 0xff.
u8 channel(u32 rgb, int shift) { return u8(rgb >> shift); }

TEST(SkinAssets, ProgressStripsHoldExactlyTheirColours) {
    const Strip strips[] = {
        {.number = 34,
         .runs = {{0, 0, 0x1c1c1c, 0x1c1c1c}, {1, 7, 0xff836d, 0xf4745e},
                  {8, 15, 0xcf1f00, 0x9b1700}, {16, 16, 0x1c1c1c, 0x1c1c1c}}},
        {.number = 35, .runs = {{0, 7, 0xff8570, 0xf4745e}, {8, 16, 0xcf1f00, 0x951600}}},
        {.number = 36,
         .runs = {{0, 0, 0x000000, 0x000000}, {1, 7, 0x6def6b, 0x6dd26b},
                  {8, 15, 0x03aa00, 0x026f00}, {16, 16, 0x000000, 0x000000}}},
        {.number = 37, .runs = {{0, 7, 0x6df36b, 0x6dd26b}, {8, 16, 0x03aa00, 0x026900}}},
        {.number = 38,
         .runs = {{0, 0, 0x000000, 0x000000}, {1, 7, 0xa0a0a0, 0x7c7c7c},
                  {8, 16, 0x000000, 0x000000}}},
        {.number = 39, .runs = {{0, 7, 0xa5a5a5, 0x7c7c7c}, {8, 16, 0x000000, 0x000000}}},
    };
    for (const Strip& s : strips) {
        SCOPED_TRACE("strip #" + std::to_string(s.number));
        std::vector<u8> file = readPicture(s.number);
        // Exactly the 18-byte header and 3 x 17 = 51 pixel bytes, with nothing after.
        ASSERT_EQ(file.size(), TGA_HEADER_SIZE + 3 * STRIP_ROWS);
        int covered = 0;
        for (const Fade& run : s.runs) {
            for (int row = run.first; row <= run.last; ++row, ++covered) {
                // A single-row run takes its top colour; otherwise t runs from 0 at the first row
                // to 1 at the last.
                double t = run.last == run.first ? 0.0 : double(row - run.first) / (run.last - run.first);
                const u8* bgr = &file[TGA_HEADER_SIZE + 3 * row];
                for (int c = 0; c < 3; ++c) {
                    int shift = 8 * c;  // blue, green, red: the file's byte order
                    int top = channel(run.top, shift), bottom = channel(run.bottom, shift);
                    // Strip 34's red in rows 1 to 7: at row 4, t = 3 / 6, so 255 + (244 - 255) x
                    // 0.5 + 0.5 = 250.
                    int expected = int(top + (bottom - top) * t + 0.5);
                    EXPECT_EQ(bgr[c], expected) << "row " << row << " byte " << c;
                }
            }
        }
        // Gaps or extra rows in the runs change this count.
        EXPECT_EQ(covered, STRIP_ROWS);
    }
}

// The highlights stay translucent: the largest alpha, once halved to the GS's 0 to 128
// scale as (a + 1) >> 1, is exactly the limit the menus are designed around.
TEST(SkinAssets, HighlightsReachExactlyTheirLargestLoadedAlpha) {
    const struct {
        int number;
        unsigned loadedMax;
    } cases[] = {
        {.number = 7, .loadedMax = 74},
        {.number = 8, .loadedMax = 74},
        {.number = 9, .loadedMax = 79},
    };
    for (const auto& c : cases) {
        // PICTURES is in number order, so its index is the number minus one.
        const Picture& p = PICTURES[c.number - 1];
        std::vector<u8> file = readPicture(p.number);
        ASSERT_EQ(file.size(), TGA_HEADER_SIZE + blockSize(p));
        u8 top = 0;
        // Starting at the header plus 3 and stepping by 4 visits the fourth byte of each stored
        // pixel, its alpha.
        for (size_t i = TGA_HEADER_SIZE + 3; i < file.size(); i += 4) top = std::max(top, file[i]);
        // The same halving the loader applies: a stored 148 gives 74 and 158 gives 79.
        EXPECT_EQ((top + 1u) >> 1, c.loadedMax) << "picture #" << c.number << ", stored alpha " << int(top);
    }
}

}  // namespace
