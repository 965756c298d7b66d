// Tests of the skin's loading: the three converters and the records and pixels loadSkin leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ee/ui/skin.h"
#include "ee/ui/skin_assets.h"
#include "tests/skin/skin_fixture.h"
#include "tests/support/test_console.h"
#include "tools/screens/scenes.h"

namespace {

using twk::skintest::readStoredPicture;
using twk::skintest::StoredPicture;
using twk::test::bytesEqual;

// Fill value for output buffers, so any byte a converter writes where it should not shows up as a
// change.
constexpr u8 UNTOUCHED = 0xA5;

TEST(SkinConverters, HalveAlphaMapsTheStoredScaleOntoTheGraphicsProcessors)
{
    struct Case {
        u8 stored, loaded;
    };
    // Each case traces (a + 1) >> 1: 255 gives 128, 254 gives 127, 1 gives 1, 0 stays 0, 148 gives
    // 74 and 158 gives 79.
    const Case cases[] = {
        {.stored = 255, .loaded = 128},
        {.stored = 254, .loaded = 127},
        {.stored = 2, .loaded = 1},
        {.stored = 1, .loaded = 1},
        {.stored = 0, .loaded = 0},
        {.stored = 148, .loaded = 74},
        {.stored = 158, .loaded = 79},
    };
    std::vector<u8> pixels;
    // One pixel per case with the same three colour bytes, so the loop can also check that halving
    // touches only the fourth byte.
    for (const Case &c : cases)
        pixels.insert(pixels.end(), {0x11, 0x22, 0x33, c.stored});
    // A single row as wide as the number of cases converts every pixel in place.
    halveAlpha(std::size(cases), 1, pixels.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(pixels[i * 4 + 3], cases[i].loaded) << "stored alpha " << int(cases[i].stored);
        EXPECT_TRUE(bytesEqual(std::vector<u8>{0x11, 0x22, 0x33},
                               std::vector<u8>(pixels.begin() + i * 4, pixels.begin() + i * 4 + 3)));
    }
}

TEST(SkinConverters, ExpandAndSwapGiveRedGreenBlueAndAnOpaqueAlpha)
{
    const std::vector<u8> bgr = {0x6d, 0x83, 0xff, 0x01, 0x02, 0x03};
    std::vector<u8> rgba(8, UNTOUCHED);
    // Expansion copies the three bytes in their stored order and only appends 128 as alpha;
    // exchanging red and blue is a separate step.
    expandRgbToRgba(2, 1, bgr.data(), rgba.data());
    EXPECT_TRUE(bytesEqual({0x6d, 0x83, 0xff, 128, 0x01, 0x02, 0x03, 128}, rgba));
    // Width 1 by height 2 is the same two pixels as 2 by 1; the third argument is the bytes per
    // pixel, and bytes 0 and 2 of each pixel are exchanged.
    swapRedBlue(1, 2, 4, rgba.data());
    EXPECT_TRUE(bytesEqual({0xff, 0x83, 0x6d, 128, 0x03, 0x02, 0x01, 128}, rgba));

    // The three-byte form exchanges in place without adding alpha.
    std::vector<u8> rgb = bgr;
    swapRedBlue(2, 1, 3, rgb.data());
    EXPECT_TRUE(bytesEqual({0xff, 0x83, 0x6d, 0x03, 0x02, 0x01}, rgb));
}

TEST(SkinConverters, AZeroSizedConversionChangesNothing)
{
    // A source of 0x80 differs from UNTOUCHED, so a copy from it would be seen.
    const std::vector<u8> source(64, 0x80);
    struct Size {
        u32 width, height;
    };
    // Each dimension at zero on its own, then both.
    for (Size size : {Size{0, 4}, Size{4, 0}, Size{0, 0}}) {
        std::vector<u8> pixels(64, UNTOUCHED);
        halveAlpha(size.width, size.height, pixels.data());
        swapRedBlue(size.width, size.height, 3, pixels.data());
        swapRedBlue(size.width, size.height, 4, pixels.data());
        expandRgbToRgba(size.width, size.height, source.data(), pixels.data());
        EXPECT_TRUE(bytesEqual(std::vector<u8>(64, UNTOUCHED), pixels))
            << size.width << "x" << size.height;
    }
}

// The loaded pixels of every picture against its file: 32-bit pictures with
// red and blue exchanged and alpha halved, 24-bit ones expanded or (the
// background) exchanged in place.
TEST(SkinLoading, EveryPictureLoadsFromItsFileInTheGraphicsProcessorsOrder)
{
    // Texture sets and drawers run earlier in the same process place them.
    const bool freshRecords = twk::screens::loadSkinOnce();
    for (int n = 1; n <= SKIN_PICTURE_COUNT; ++n) {
        SCOPED_TRACE("picture #" + std::to_string(n));
        const StoredPicture stored = readStoredPicture(n);
        ASSERT_FALSE(stored.pixels.empty());
        // skinTextures is indexed by the picture number itself, starting at 1.
        const SkinTexture &texture = skinTextures[n];
        EXPECT_EQ(texture.width, stored.width);
        EXPECT_EQ(texture.height, stored.height);
        if (freshRecords) {
            EXPECT_EQ(texture.vramAddress, 0u);
            EXPECT_EQ(texture.bufferWidth, 0u);
        }
        // The pixel pointer of every loaded picture must sit on a SKIN_PIXEL_ALIGN boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(texture.pixels) % SKIN_PIXEL_ALIGN, 0u);

        const bool stored32 = stored.bitsPerPixel == 32;
        const bool background = n == SKIN_BACKGROUND;
        // Stored bytes per pixel: 4 for 32-bit files, 3 for 24-bit ones.
        const size_t from = stored32 ? 4 : 3;
        // Loaded bytes per pixel: the background keeps 3, every other picture gets 4.
        const size_t to = background ? 3 : 4;
        std::vector<u8> expected;
        for (size_t i = 0; i < stored.pixels.size(); i += from) {
            // The file holds blue, green, red; the loaded order puts bytes 2, 1, 0 first, so 0x6d
            // 0x83 0xff becomes 0xff 0x83 0x6d.
            expected.insert(expected.end(),
                            {stored.pixels[i + 2], stored.pixels[i + 1], stored.pixels[i]});
            if (stored32)
                expected.push_back(u8((stored.pixels[i + 3] + 1) >> 1));
            else if (!background)
                expected.push_back(SKIN_ALPHA_OPAQUE);
        }
        const u8 *loaded = static_cast<const u8 *>(texture.pixels);
        EXPECT_TRUE(twk::test::sameBytes(
            expected, std::vector<u8>(loaded, loaded + size_t(texture.width) * texture.height * to)));
        EXPECT_EQ(texture.psm, background ? GK_PSM_CT24 : GK_PSM_CT32);
    }
}

TEST(SkinLoading, TheRecordsSayWhatTheDrawersRelyOn)
{
    twk::screens::loadSkinOnce();
    const SkinTexture &background = skinTextures[SKIN_BACKGROUND];
    EXPECT_EQ(background.width, 640u);
    EXPECT_EQ(background.height, 512u);
    EXPECT_EQ(background.psm, GK_PSM_CT24);
    // The background's pixels are the embedded array itself, so its bytes are exchanged where they
    // lie rather than copied elsewhere.
    EXPECT_EQ(background.pixels, static_cast<void *>(skinAsset01));
    // The side panel, by contrast, points at a separate buffer of its own.
    EXPECT_EQ(skinTextures[SKIN_SIDE_PANEL].pixels, static_cast<void *>(skinPanelPixels));

    for (int n = 1; n <= SKIN_PICTURE_COUNT; ++n) {
        // Exactly three pictures are filtered bilinearly; every other one must use nearest
        // filtering.
        const bool bilinear = n == SKIN_SELECTION_BAR || n == SKIN_ANSWER_HIGHLIGHT ||
                              n == SKIN_SLOT_HIGHLIGHT;
        EXPECT_EQ(skinTextures[n].filter, bilinear ? GK_FILTER_LINEAR : GK_FILTER_NEAREST)
            << "picture #" << n;
        // No picture carries a colour lookup table or an address for one.
        EXPECT_EQ(skinTextures[n].clut, nullptr);
        EXPECT_EQ(skinTextures[n].clutVramAddress, 0u);
    }
}

TEST(SkinLoading, TheHighlightBarsStayTranslucent)
{
    twk::screens::loadSkinOnce();
    struct Case {
        SkinPicture picture;
        u8 largestAlpha;
    };
    // 74 is what (148 + 1) >> 1 gives and 79 what (158 + 1) >> 1 gives, the same halving the
    // converter test checks.
    for (Case c : {Case{SKIN_SELECTION_BAR, 74}, Case{SKIN_ANSWER_HIGHLIGHT, 74},
                   Case{SKIN_SLOT_HIGHLIGHT, 79}}) {
        const SkinTexture &texture = skinTextures[c.picture];
        const u8 *pixels = static_cast<const u8 *>(texture.pixels);
        u8 largest = 0;
        // Alpha is every fourth byte of the loaded four-byte pixels.
        for (u32 i = 0; i < texture.width * texture.height; ++i)
            largest = std::max(largest, pixels[i * 4 + 3]);
        EXPECT_EQ(largest, c.largestAlpha) << "picture #" << c.picture;
    }
}

TEST(SkinLoading, TheStripsAreOpaqueInBuffersOfTheirOwn)
{
    twk::screens::loadSkinOnce();
    for (int n = SKIN_FIRST_STRIP; n < SKIN_FIRST_STRIP + SKIN_STRIP_COUNT; ++n) {
        const SkinTexture &texture = skinTextures[n];
        // Each strip lives in its own entry of skinStripPixels, counted from the first strip's
        // number.
        EXPECT_EQ(texture.pixels, static_cast<void *>(skinStripPixels[n - SKIN_FIRST_STRIP].pixels));
        // Strips are one pixel wide by 17 rows.
        EXPECT_EQ(texture.width * texture.height, 17u);
        const u8 *pixels = static_cast<const u8 *>(texture.pixels);
        for (int row = 0; row < 17; ++row)
            EXPECT_EQ(pixels[row * 4 + 3], SKIN_ALPHA_OPAQUE) << "strip #" << n << " row " << row;
    }
    // The first strip's top two rows, red first with opaque alpha: 0x1c1c1c, then 0xff836d, as its
    // file's fade table gives.
    EXPECT_TRUE(bytesEqual({0x1c, 0x1c, 0x1c, 128, 0xff, 0x83, 0x6d, 128},
                           std::vector<u8>(skinStripPixels[0].pixels, skinStripPixels[0].pixels + 8)));
}

} // namespace
