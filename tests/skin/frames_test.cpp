// Tests of the composites as the screens draw them: rendered frames checked at telling pixels.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/composites.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/skin.h"
#include "ee/ui/texture_sets.h"
#include "tests/skin/skin_fixture.h"
#include "tools/screens/scenes.h"

namespace {

using twk::skintest::SkinTest;
namespace screens = twk::screens;

constexpr int W = 640;
constexpr int H = 512;

using Rgb = std::array<int, 3>;

std::string describe(const Rgb &p)
{
    return "rgb(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
           std::to_string(p[2]) + ")";
}

Rgb pixel(const std::vector<u8> &frame, int x, int y)
{
    const size_t i = (size_t(y) * W + x) * 3;
    return {frame[i], frame[i + 1], frame[i + 2]};
}

// A loaded picture's texel: red, green, blue and alpha (0..128).
std::array<int, 4> texel(SkinPicture picture, int x, int y)
{
    const SkinTexture &t = skinTextures[picture];
    const u8 *p = static_cast<const u8 *>(t.pixels) + (size_t(y) * t.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

Rgb backgroundAt(int x, int y)
{
    const u8 *p = static_cast<const u8 *>(skinTextures[SKIN_BACKGROUND].pixels) + (size_t(y) * W + x) * 3;
    return {p[0], p[1], p[2]};
}

std::vector<u8> background()
{
    const u8 *p = static_cast<const u8 *>(skinTextures[SKIN_BACKGROUND].pixels);
    return std::vector<u8>(p, p + size_t(W) * H * 3);
}

std::vector<u8> render(const char *scene)
{
    const screens::Scene *found = screens::findScene(scene);
    EXPECT_NE(found, nullptr) << scene;
    return found ? screens::renderScene(*found) : std::vector<u8>();
}

// The pixel shows an opaque texel of the picture drawn one to one from (x0, y0).
::testing::AssertionResult showsTexel(const std::vector<u8> &frame, SkinPicture picture, int x0,
                                      int y0, int x, int y)
{
    const std::array<int, 4> t = texel(picture, x - x0, y - y0);
    if (t[3] != SKIN_ALPHA_OPAQUE)
        return ::testing::AssertionFailure() << "texel of #" << picture << " not opaque: pick another pixel";
    const Rgb shown = pixel(frame, x, y);
    if (shown == Rgb{t[0], t[1], t[2]})
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") shows " << describe(shown)
                                         << ", picture #" << picture << " has "
                                         << describe({t[0], t[1], t[2]});
}

using FrameTest = SkinTest;

TEST_F(FrameTest, TheBackgroundIsCopiedWholeAtAnyFactor)
{
    // The main menu and the thanks panel at factor 0: only the background.
    for (void (*layer)(float) : {drawMainMenu, drawThxMenu}) {
        const std::vector<u8> frame = screens::renderFrame([layer] {
            layer == drawMainMenu ? uploadMainMenuSet() : uploadThxSet();
            layer(0.0f);
        });
        EXPECT_TRUE(twk::test::sameBytes(background(), frame));
    }
    // A card menu fully shown copies it over what the frame held before.
    const std::vector<u8> frame = screens::renderFrame([] {
        cardTable[1].cardType = CARD_TYPE_PSX;
        uploadMainMenuSet();
        drawMainMenu(1.0f);
        uploadPS2McMenuSet();
        drawPS2McMenu(1.0f);
    });
    EXPECT_EQ(pixel(frame, 450, 300), backgroundAt(450, 300)) << "slot 2's card is wiped";
}

TEST_F(FrameTest, ACardMenuBringsTheBackgroundOnlyWhenFullyShown)
{
    const std::vector<u8> shown = render("ps2_card_menu");
    const std::vector<u8> alone = render("ps2_card_menu_alone");
    // The top band and a corner of the light field: no picture lies there.
    for (auto [x, y] : {std::pair{600, 20}, std::pair{620, 300}}) {
        EXPECT_EQ(pixel(shown, x, y), backgroundAt(x, y));
        EXPECT_EQ(pixel(alone, x, y), (Rgb{0, 0, 0})) << "the cleared frame at 0.999";
    }
    // During the cross-fade the main menu brings the background, once.
    const std::vector<u8> crossFade = render("cross_fade");
    EXPECT_EQ(pixel(crossFade, 620, 300), backgroundAt(620, 300));
}

TEST_F(FrameTest, TheSlotsShowTheCardInEachPort)
{
    const std::vector<u8> ps2AndPsx = render("main_menu");
    EXPECT_TRUE(showsTexel(ps2AndPsx, SKIN_PS2_CARD, 126, 200, 209, 277));
    EXPECT_TRUE(showsTexel(ps2AndPsx, SKIN_PSX_CARD, 328, 200, 409, 275));

    const std::vector<u8> pdaAndNone = render("main_menu_no_choice");
    EXPECT_TRUE(showsTexel(pdaAndNone, SKIN_PSX_CARD, 128, 200, 209, 275));
    EXPECT_NE(pixel(pdaAndNone, 409, 275), pixel(ps2AndPsx, 409, 275)) << "no card on the right";
    // The chosen slot's highlight, and none without a choice.
    EXPECT_NE(pixel(ps2AndPsx, 155, 380), pixel(pdaAndNone, 155, 380));
}

// The dialog frame is drawn with the alpha 123 at factor 1, not 128: the
// card menu shows through it more than through the panel's texels alone.
TEST_F(FrameTest, TheDialogFrameStaysSeeThrough)
{
    const std::vector<u8> under = render("ps2_card_menu");
    const std::vector<u8> dialog = render("size_dialog");
    const int x = 150, y = 395; // inside the panel, below its texts
    const std::array<int, 4> t = texel(SKIN_DIALOG_PANEL, x - 105, y - 101);
    ASSERT_GT(t[3], 100) << "a texel of the panel's body";
    const int alpha = t[3] * 123 / 128;
    const Rgb below = pixel(under, x, y);
    Rgb expected;
    for (int c = 0; c < 3; ++c)
        expected[c] = below[c] + (((t[c] - below[c]) * alpha) >> 7);
    EXPECT_EQ(pixel(dialog, x, y), expected) << "panel " << describe({t[0], t[1], t[2]})
                                             << " over " << describe(below);
}

// The device dialogs' box is the card menu's selection bar, which their own
// smaller sets leave in video memory.
TEST_F(FrameTest, TheDeviceBoxIsTheCardMenusSelectionBar)
{
    const std::vector<u8> hdd = render("image_write_dialog");
    const std::vector<u8> usb = screens::renderFrame([] {
        MenuState.storageDevice = STORAGE_USB;
        uploadPS2McMenuSet();
        drawPS2McMenu(1.0f);
        uploadImageWriteSet();
        drawImageWriteDialog(1.0f);
    });
    // Inside the hard disk's box, beside its icon; and inside USB's.
    for (auto [x, y, boxed] : {std::tuple{300, 300, &hdd}, std::tuple{420, 300, &usb}}) {
        const std::vector<u8> &other = boxed == &hdd ? usb : hdd;
        const Rgb in = pixel(*boxed, x, y), out = pixel(other, x, y);
        EXPECT_NE(in, out) << "the box changes (" << x << ", " << y << ")";
        EXPECT_GT(in[0] + in[1] + in[2], out[0] + out[1] + out[2]) << "the bar is light";
    }
    // A larger set in the device set's place overwrites the bar: the box
    // then shows other pictures' pixels.
    const std::vector<u8> lost = screens::renderFrame([] {
        uploadPS2McMenuSet();
        drawPS2McMenu(1.0f);
        uploadProgressSet();
        drawImageWriteDialog(1.0f);
    });
    EXPECT_NE(pixel(lost, 300, 300), pixel(hdd, 300, 300));
}

TEST_F(FrameTest, TheProgressBarShowsTheOutcomesColours)
{
    struct Case {
        const char *scene;
        SkinPicture body;
        int endX; // last body column
    };
    for (const Case &c : {Case{.scene = "progress_running", .body = SKIN_RED_BODY, .endX = 317},
                          Case{.scene = "progress_success", .body = SKIN_GREEN_BODY, .endX = 498},
                          Case{.scene = "progress_failure", .body = SKIN_GREY_BODY, .endX = 280}}) {
        SCOPED_TRACE(c.scene);
        const std::vector<u8> frame = render(c.scene);
        for (int row : {0, 8, 16}) {
            const std::array<int, 4> t = texel(c.body, 0, row);
            EXPECT_EQ(pixel(frame, 200, 268 + row), (Rgb{t[0], t[1], t[2]})) << "row " << row;
            EXPECT_EQ(pixel(frame, c.endX, 268 + row), (Rgb{t[0], t[1], t[2]})) << "row " << row;
        }
    }
}

TEST_F(FrameTest, EveryScreenShowsItsPictures)
{
    const std::vector<u8> back = background();
    for (const screens::Scene &scene : screens::scenes()) {
        SCOPED_TRACE(scene.name);
        const std::vector<u8> frame = screens::renderScene(scene);
        ASSERT_EQ(frame.size(), back.size());
        size_t changed = 0;
        for (size_t i = 0; i < frame.size(); i += 3)
            changed += frame[i] != back[i] || frame[i + 1] != back[i + 1] || frame[i + 2] != back[i + 2];
        EXPECT_GT(changed, size_t(W * H / 20)) << "pixels not of the background";
    }
}

} // namespace
