// Checks the committed skin pictures: TGA headers, sizes, strip colours, highlight alphas,
// and that the build embeds each pixel block unchanged and aligned.
#include "ee/ui/skin_assets.h"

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

constexpr size_t TGA_HEADER_SIZE = 18;
constexpr u8 TGA_TRUE_COLOUR = 2;
constexpr u8 TGA_TOP_LEFT = 0x20;
constexpr u8 TGA_ALPHA_BITS = 8;
constexpr size_t PIXEL_BLOCK_ALIGNMENT = 16;
constexpr size_t SKIN_TOTAL_BYTES = 4243254;
constexpr int STRIP_ROWS = 17;

struct Picture {
    int number;
    const u8* embedded;
    unsigned width, height, bits;
};

const Picture PICTURES[] = {
    {1, skinAsset01, 640, 512, 24},  {2, skinAsset02, 336, 68, 32},   {3, skinAsset03, 131, 54, 32},
    {4, skinAsset04, 109, 50, 32},   {5, skinAsset05, 167, 154, 32},  {6, skinAsset06, 229, 157, 32},
    {7, skinAsset07, 507, 22, 32},   {8, skinAsset08, 149, 36, 32},   {9, skinAsset09, 153, 24, 32},
    {10, skinAsset10, 346, 512, 24}, {11, skinAsset11, 484, 85, 32},  {12, skinAsset12, 185, 20, 32},
    {13, skinAsset13, 110, 12, 32},  {14, skinAsset14, 129, 13, 32},  {15, skinAsset15, 41, 15, 32},
    {16, skinAsset16, 60, 17, 32},   {17, skinAsset17, 183, 16, 32},  {18, skinAsset18, 192, 16, 32},
    {19, skinAsset19, 429, 311, 32}, {20, skinAsset20, 237, 135, 32}, {21, skinAsset21, 288, 18, 32},
    {22, skinAsset22, 51, 16, 32},   {23, skinAsset23, 64, 16, 32},   {24, skinAsset24, 65, 16, 32},
    {25, skinAsset25, 65, 16, 32},   {26, skinAsset26, 77, 16, 32},   {27, skinAsset27, 51, 23, 32},
    {28, skinAsset28, 46, 23, 32},   {29, skinAsset29, 388, 69, 32},  {30, skinAsset30, 326, 18, 32},
    {31, skinAsset31, 285, 17, 32},  {32, skinAsset32, 308, 17, 32},  {33, skinAsset33, 368, 41, 32},
    {34, skinAsset34, 1, 17, 24},    {35, skinAsset35, 1, 17, 24},    {36, skinAsset36, 1, 17, 24},
    {37, skinAsset37, 1, 17, 24},    {38, skinAsset38, 1, 17, 24},    {39, skinAsset39, 1, 17, 24},
    {40, skinAsset40, 360, 82, 32},  {41, skinAsset41, 344, 35, 32},  {42, skinAsset42, 331, 35, 32},
    {43, skinAsset43, 48, 22, 32},   {44, skinAsset44, 53, 51, 32},   {45, skinAsset45, 405, 72, 32},
    {46, skinAsset46, 163, 150, 32}, {47, skinAsset47, 188, 22, 32},  {48, skinAsset48, 200, 120, 32},
    {49, skinAsset49, 200, 120, 32}, {50, skinAsset50, 388, 286, 32},
};

size_t blockSize(const Picture& p) { return size_t(p.width) * p.height * (p.bits / 8); }

// The one file of assets/skin whose name starts with the picture's two-digit number.
std::vector<u8> readPicture(int number) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d_", number);
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::path(TWK_SOURCE_DIR) / "assets" / "skin")) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".tga")) found.push_back(entry.path());
    }
    if (found.size() != 1) {
        ADD_FAILURE() << "picture #" << number << ": " << found.size() << " files";
        return {};
    }
    std::ifstream in(found[0], std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned le16(const std::vector<u8>& b, size_t at) { return b[at] | b[at + 1] << 8; }

TEST(SkinAssets, EveryFileIsAnUncompressedTopLeftTgaOfItsSizeAndIsEmbeddedUnchanged) {
    size_t total = 0;
    for (const Picture& p : PICTURES) {
        SCOPED_TRACE("picture #" + std::to_string(p.number));
        std::vector<u8> file = readPicture(p.number);
        ASSERT_GE(file.size(), TGA_HEADER_SIZE + blockSize(p));
        EXPECT_EQ(file[0], 0) << "image ID length";
        EXPECT_EQ(file[1], 0) << "colour-map type";
        EXPECT_EQ(file[2], TGA_TRUE_COLOUR) << "image type";
        for (size_t i = 3; i < 12; ++i) EXPECT_EQ(file[i], 0) << "colour map / origin byte " << i;
        EXPECT_EQ(le16(file, 12), p.width);
        EXPECT_EQ(le16(file, 14), p.height);
        EXPECT_EQ(file[16], p.bits);
        EXPECT_EQ(file[17], TGA_TOP_LEFT | (p.bits == 32 ? TGA_ALPHA_BITS : 0)) << "descriptor";

        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.embedded) % PIXEL_BLOCK_ALIGNMENT, 0u);
        EXPECT_TRUE(std::equal(file.begin() + TGA_HEADER_SIZE, file.begin() + TGA_HEADER_SIZE + blockSize(p),
                               p.embedded))
            << "the embedded array differs from the file's pixel block";
        total += blockSize(p);
    }
    EXPECT_EQ(total, SKIN_TOTAL_BYTES);
}

// A run of rows whose colour fades linearly from top to bottom (rounded to nearest).
struct Fade {
    int first, last;
    u32 top, bottom;
};

struct Strip {
    int number;
    std::vector<Fade> runs;
};

u8 channel(u32 rgb, int shift) { return u8(rgb >> shift); }

TEST(SkinAssets, ProgressStripsHoldExactlyTheirColours) {
    const Strip strips[] = {
        {34, {{0, 0, 0x1c1c1c, 0x1c1c1c}, {1, 7, 0xff836d, 0xf4745e}, {8, 15, 0xcf1f00, 0x9b1700},
              {16, 16, 0x1c1c1c, 0x1c1c1c}}},
        {35, {{0, 7, 0xff8570, 0xf4745e}, {8, 16, 0xcf1f00, 0x951600}}},
        {36, {{0, 0, 0x000000, 0x000000}, {1, 7, 0x6def6b, 0x6dd26b}, {8, 15, 0x03aa00, 0x026f00},
              {16, 16, 0x000000, 0x000000}}},
        {37, {{0, 7, 0x6df36b, 0x6dd26b}, {8, 16, 0x03aa00, 0x026900}}},
        {38, {{0, 0, 0x000000, 0x000000}, {1, 7, 0xa0a0a0, 0x7c7c7c}, {8, 16, 0x000000, 0x000000}}},
        {39, {{0, 7, 0xa5a5a5, 0x7c7c7c}, {8, 16, 0x000000, 0x000000}}},
    };
    for (const Strip& s : strips) {
        SCOPED_TRACE("strip #" + std::to_string(s.number));
        std::vector<u8> file = readPicture(s.number);
        ASSERT_EQ(file.size(), TGA_HEADER_SIZE + 3 * STRIP_ROWS);
        int covered = 0;
        for (const Fade& run : s.runs) {
            for (int row = run.first; row <= run.last; ++row, ++covered) {
                double t = run.last == run.first ? 0.0 : double(row - run.first) / (run.last - run.first);
                const u8* bgr = &file[TGA_HEADER_SIZE + 3 * row];
                for (int c = 0; c < 3; ++c) {
                    int shift = 8 * c;  // blue, green, red: the file's byte order
                    int top = channel(run.top, shift), bottom = channel(run.bottom, shift);
                    int expected = int(top + (bottom - top) * t + 0.5);
                    EXPECT_EQ(bgr[c], expected) << "row " << row << " byte " << c;
                }
            }
        }
        EXPECT_EQ(covered, STRIP_ROWS);
    }
}

// The highlights stay translucent: the largest alpha, once halved to the GS's 0 to 128
// scale as (a + 1) >> 1, is exactly the limit the menus are designed around.
TEST(SkinAssets, HighlightsReachExactlyTheirLargestLoadedAlpha) {
    const struct {
        int number;
        unsigned loadedMax;
    } cases[] = {{7, 74}, {8, 74}, {9, 79}};
    for (const auto& c : cases) {
        const Picture& p = PICTURES[c.number - 1];
        std::vector<u8> file = readPicture(p.number);
        ASSERT_EQ(file.size(), TGA_HEADER_SIZE + blockSize(p));
        u8 top = 0;
        for (size_t i = TGA_HEADER_SIZE + 3; i < file.size(); i += 4) top = std::max(top, file[i]);
        EXPECT_EQ((top + 1u) >> 1, c.loadedMax) << "picture #" << c.number << ", stored alpha " << int(top);
    }
}

}  // namespace
