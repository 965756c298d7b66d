// Tests of the element drawers: the sprites each queues, their alpha, and the switches around them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/drawers.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/skin.h"
#include "ee/ui/skin_assets.h"
#include "platform/console/display.h"
#include "tests/skin/skin_fixture.h"

namespace {

using twk::QueuedCommand;
using twk::skintest::SkinTest;

// Each record gets a video-memory address of its own, so that a queued
// sprite names its picture; the queue is never executed here.
constexpr u32 TAG_STRIDE = 0x100;

struct Rect {
    float x1, y1, x2, y2;
};

struct Expected {
    SkinPicture picture;
    Rect rect;
    std::optional<Rect> window = std::nullopt; // none: the whole picture
};

struct Sprite {
    int picture;
    Rect rect, window;
    u32 alpha;
};

std::string describe(const Rect &r)
{
    return "(" + std::to_string(r.x1) + ", " + std::to_string(r.y1) + ")-(" + std::to_string(r.x2) +
           ", " + std::to_string(r.y2) + ")";
}

class DrawerTest : public SkinTest {
protected:
    void SetUp() override
    {
        SkinTest::SetUp();
        for (int n = 1; n <= SKIN_PICTURE_COUNT; ++n)
            skinTextures[n].vramAddress = n * TAG_STRIDE;
    }

    // Runs the drawer on an empty queue and returns the sprites it queued;
    // every one must be blended over the frame without the alpha test, and
    // the blending and the test must be back to the screen's afterwards.
    std::vector<Sprite> run(void (*drawer)(float), float factor)
    {
        gkQueueExecute(gsGlobal); // empties the queue
        gkSetPrimBlend(gsGlobal, GK_BLEND_SPRITE_OVER, 1);
        gkSetAlphaTest(gsGlobal, GK_ATEST_OFF);
        drawer(factor);
        EXPECT_EQ(gsGlobal->primBlend, GK_BLEND_FRAME_OVER);
        EXPECT_EQ(gsGlobal->primBlendPerPixel, 0);
        EXPECT_EQ(gsGlobal->alphaTest, GK_ATEST_ON);
        std::vector<Sprite> sprites;
        for (const QueuedCommand &c : twk::displayQueuedCommands(gsGlobal)) {
            EXPECT_EQ(c.kind, QueuedCommand::SPRITE);
            EXPECT_EQ(c.blend, GK_BLEND_SPRITE_OVER);
            EXPECT_FALSE(c.perPixel);
            EXPECT_FALSE(c.alphaTest);
            EXPECT_EQ(c.colour & 0xFFFFFFFF00FFFFFFull, 0x808080u) << "neutral colour";
            EXPECT_EQ(c.corners.z1, 0);
            EXPECT_EQ(c.corners.z2, 0);
            sprites.push_back({int(c.texture.address / TAG_STRIDE),
                               {c.corners.x1, c.corners.y1, c.corners.x2, c.corners.y2},
                               {c.corners.u1, c.corners.v1, c.corners.u2, c.corners.v2},
                               u32(c.colour >> 24)});
        }
        return sprites;
    }

    void expectSprites(const std::vector<Sprite> &actual, const std::vector<Expected> &expected)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("sprite " + std::to_string(i));
            const Expected &e = expected[i];
            const Rect whole = {0, 0, float(skinTextures[e.picture].width),
                                float(skinTextures[e.picture].height)};
            const Rect window = e.window.value_or(whole);
            EXPECT_EQ(actual[i].picture, e.picture);
            EXPECT_EQ(describe(actual[i].rect), describe(e.rect));
            EXPECT_EQ(describe(actual[i].window), describe(window));
        }
    }
};

struct DrawerCase {
    const char *name;
    void (*drawer)(float);
    std::function<void()> state;
    std::vector<Expected> sprites;
};

void port(s32 p) { MenuState.selectedPort = p; }
void cards(s32 port0, s32 port1)
{
    cardTable[0].cardType = port0;
    cardTable[1].cardType = port1;
}
void status(u32 progress, u32 finished, u32 failed) { cardOpStatus = {progress, finished, failed}; }
void none() {}

const Rect SIDE_PANEL_WINDOW = {63, 0, 346, 450};

const DrawerCase DRAWERS[] = {
    {"slot title", drawSlotTitle, none, {{SKIN_SLOT_TITLE, {152, 120, 488, 188}}}},
    {"slot 1 chosen", drawSlotSelection, [] { port(0); },
     {{SKIN_SLOT_HIGHLIGHT, {152, 369, 305, 392}}, {SKIN_SLOT1_LABEL, {162, 372, 293, 426}},
      {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {"slot 2 chosen", drawSlotSelection, [] { port(1); },
     {{SKIN_SLOT_HIGHLIGHT, {336, 369, 489, 392}}, {SKIN_SLOT1_LABEL, {162, 372, 293, 426}},
      {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {"no slot chosen", drawSlotSelection, [] { port(NO_PORT); },
     {{SKIN_SLOT1_LABEL, {162, 372, 293, 426}}, {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {"slot out of range", drawSlotSelection, [] { port(2); },
     {{SKIN_SLOT1_LABEL, {162, 372, 293, 426}}, {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {"PS2 and PSX cards", drawSlotCards, [] { cards(CARD_TYPE_PS2, CARD_TYPE_PSX); },
     {{SKIN_PS2_CARD, {126, 200, 293, 354}}, {SKIN_PSX_CARD, {328, 200, 491, 350}}}},
    {"PocketStation and no card", drawSlotCards, [] { cards(CARD_TYPE_PDA, CARD_TYPE_NONE); },
     {{SKIN_PSX_CARD, {128, 200, 291, 350}}, {SKIN_QUESTION_MARK, {306, 210, 535, 367}}}},
    {"unknown card kinds", drawSlotCards, [] { cards(-1, CARD_TYPE_PS2 + 7); },
     {{SKIN_QUESTION_MARK, {126, 210, 355, 367}}, {SKIN_QUESTION_MARK, {306, 210, 535, 367}}}},
    {"PSX card and PS2 card", drawSlotCards, [] { cards(CARD_TYPE_PSX, CARD_TYPE_PS2); },
     {{SKIN_PSX_CARD, {128, 200, 291, 350}}, {SKIN_PS2_CARD, {326, 200, 493, 354}}}},
    {"side panel", drawSidePanel, none,
     {{SKIN_SIDE_PANEL, {70, 63, 416, 450}, SIDE_PANEL_WINDOW}}},
    {"banner", drawBanner, none, {{SKIN_BANNER, {85, 110, 569, 195}}}},
    {"PS2 heading", drawPs2Heading, none, {{SKIN_PS2_HEADING, {90, 200, 275, 220}}}},
    {"PSX heading", drawPsxHeading, none, {{SKIN_PSX_HEADING, {90, 200, 278, 222}}}},
    {"first item", drawOperationList, [] { MenuState.selectedOperation = 0; },
     {{SKIN_SELECTION_BAR, {70, 242, 577, 264}}, {SKIN_FORMAT_LABEL, {90, 246, 200, 258}},
      {SKIN_UNFORMAT_LABEL, {90, 269, 219, 282}}, {SKIN_MAKE_IMAGE_LABEL, {90, 292, 273, 308}},
      {SKIN_WRITE_IMAGE_LABEL, {90, 315, 282, 331}}}},
    {"fourth item", drawOperationList, [] { MenuState.selectedOperation = 3; },
     {{SKIN_SELECTION_BAR, {70, 311, 577, 333}}, {SKIN_FORMAT_LABEL, {90, 246, 200, 258}},
      {SKIN_UNFORMAT_LABEL, {90, 269, 219, 282}}, {SKIN_MAKE_IMAGE_LABEL, {90, 292, 273, 308}},
      {SKIN_WRITE_IMAGE_LABEL, {90, 315, 282, 331}}}},
    {"full format", drawFormatMode, [] { MenuState.quickFormat = 0; },
     {{SKIN_FULL_FORMAT_LABEL, {350, 246, 391, 261}}}},
    {"quick format", drawFormatMode, [] { MenuState.quickFormat = 1; },
     {{SKIN_QUICK_FORMAT_LABEL, {342, 245, 402, 262}}}},
    {"any nonzero is quick", drawFormatMode, [] { MenuState.quickFormat = -3; },
     {{SKIN_QUICK_FORMAT_LABEL, {342, 245, 402, 262}}}},
    {"dialog frame", drawDialogPanel, none, {{SKIN_DIALOG_PANEL, {105, 101, 534, 412}}}},
    {"warning", drawWarningIcon, none, {{SKIN_WARNING, {188, 150, 425, 285}}}},
    {"warning raised", drawWarningIconRaised, none, {{SKIN_WARNING, {188, 140, 425, 275}}}},
    {"running: warning", drawStatusIcon, [] { status(10, 0, 0); },
     {{SKIN_WARNING, {188, 150, 425, 285}}}},
    {"success: check mark", drawStatusIcon, [] { status(1000, 1, 0); },
     {{SKIN_CHECK_MARK, {210, 150, 410, 270}}}},
    {"failure: cross", drawStatusIcon, [] { status(400, 1, 1); },
     {{SKIN_CROSS, {210, 150, 410, 270}}}},
    {"finished 2: warning", drawStatusIcon, [] { status(400, 2, 1); },
     {{SKIN_WARNING, {188, 150, 425, 285}}}},
    {"size prompt", drawSizePrompt, none, {{SKIN_SIZE_PROMPT, {165, 250, 453, 268}}}},
    {"8 MB", drawSizeChoice, [] { MenuState.sizeChoice = 0; },
     {{SKIN_SIZE_8MB, {292, 290, 343, 306}}}},
    {"16 MB", drawSizeChoice, [] { MenuState.sizeChoice = 1; },
     {{SKIN_SIZE_16MB, {282, 290, 346, 306}}}},
    {"32 MB", drawSizeChoice, [] { MenuState.sizeChoice = 2; },
     {{SKIN_SIZE_32MB, {281, 290, 346, 306}}}},
    {"64 MB", drawSizeChoice, [] { MenuState.sizeChoice = 3; },
     {{SKIN_SIZE_64MB, {281, 290, 346, 306}}}},
    {"128 MB", drawSizeChoice, [] { MenuState.sizeChoice = 4; },
     {{SKIN_SIZE_128MB, {276, 290, 353, 306}}}},
    {"size 7 shows 8 MB", drawSizeChoice, [] { MenuState.sizeChoice = 7; },
     {{SKIN_SIZE_8MB, {292, 290, 343, 306}}}},
    {"size -1 shows 8 MB", drawSizeChoice, [] { MenuState.sizeChoice = -1; },
     {{SKIN_SIZE_8MB, {292, 290, 343, 306}}}},
    {"format question", drawFormatQuestion, none, {{SKIN_FORMAT_QUESTION, {120, 230, 508, 299}}}},
    {"unformat question", drawUnFormatQuestion, none,
     {{SKIN_UNFORMAT_QUESTION, {132, 224, 492, 306}}}},
    {"restore question", drawImageReadQuestion, none,
     {{SKIN_IMAGE_READ_QUESTION, {112, 230, 517, 302}}}},
    {"yes chosen", drawYesNo, [] { MenuState.confirmChoice = CONFIRM_YES; },
     {{SKIN_ANSWER_HIGHLIGHT, {178, 324, 327, 360}}, {SKIN_YES, {220, 330, 271, 353}},
      {SKIN_NO, {380, 330, 426, 353}}}},
    {"no chosen", drawYesNo, [] { MenuState.confirmChoice = CONFIRM_NO; },
     {{SKIN_ANSWER_HIGHLIGHT, {332, 324, 481, 360}}, {SKIN_YES, {220, 330, 271, 353}},
      {SKIN_NO, {380, 330, 426, 353}}}},
    {"any other answer is no", drawYesNo, [] { MenuState.confirmChoice = 9; },
     {{SKIN_ANSWER_HIGHLIGHT, {332, 324, 481, 360}}, {SKIN_YES, {220, 330, 271, 353}},
      {SKIN_NO, {380, 330, 426, 353}}}},
    {"running: keep the card in", drawStatusText, [] { status(10, 0, 0); },
     {{SKIN_KEEP_CARD_TEXT, {154, 240, 480, 258}}}},
    {"success text", drawStatusText, [] { status(1000, 1, 0); },
     {{SKIN_SUCCESS_TEXT, {176, 240, 461, 257}}}},
    {"failure text", drawStatusText, [] { status(400, 1, 7); },
     {{SKIN_FAILURE_TEXT, {166, 240, 474, 257}}}},
    {"finished 2: no text", drawStatusText, [] { status(400, 2, 0); }, {}},
    {"finished -1: no text", drawStatusText, [] { status(400, u32(-1), 1); }, {}},
    {"save prompt", drawImageWritePrompt, none, {{SKIN_IMAGE_WRITE_PROMPT, {142, 230, 486, 265}}}},
    {"load prompt", drawImageReadPrompt, none, {{SKIN_IMAGE_READ_PROMPT, {144, 230, 475, 265}}}},
    {"hard disk chosen", drawDeviceChoice, [] { MenuState.storageDevice = STORAGE_HDD; },
     {{SKIN_SELECTION_BAR, {218, 281, 318, 351}}, {SKIN_HDD_ICON, {230, 290, 283, 341}},
      {SKIN_USB_ICON, {350, 310, 398, 332}}}},
    {"USB chosen", drawDeviceChoice, [] { MenuState.storageDevice = STORAGE_USB; },
     {{SKIN_SELECTION_BAR, {335, 281, 435, 351}}, {SKIN_HDD_ICON, {230, 290, 283, 341}},
      {SKIN_USB_ICON, {350, 310, 398, 332}}}},
    {"device 5 is the hard disk", drawDeviceChoice, [] { MenuState.storageDevice = 5; },
     {{SKIN_SELECTION_BAR, {218, 281, 318, 351}}, {SKIN_HDD_ICON, {230, 290, 283, 341}},
      {SKIN_USB_ICON, {350, 310, 398, 332}}}},
    {"thanks", drawThanksText, none, {{SKIN_THANKS_TEXT, {133, 109, 521, 395}}}},
};

TEST_F(DrawerTest, EveryDrawerQueuesItsPicturesWhereItsStateSays)
{
    for (const DrawerCase &c : DRAWERS) {
        SCOPED_TRACE(c.name);
        c.state();
        expectSprites(run(c.drawer, 1.0f), c.sprites);
    }
}

// The alpha from the factor: x 128 + 0.5, integer part; the dialog frame
// x 123 + 0.5. Every sprite of a call has it.
TEST_F(DrawerTest, TheAlphaFollowsTheFactor)
{
    struct Case {
        float factor;
        u32 alpha, dialogFrameAlpha;
    };
    const Case cases[] = {{0.0f, 0, 0}, {0.25f, 32, 31}, {0.5f, 64, 62}, {1.0f, 128, 123},
                          {0.999f, 128, 123}, {0.004f, 1, 0}};
    for (const Case &c : cases)
        for (const DrawerCase &d : DRAWERS) {
            SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(c.factor));
            d.state();
            const u32 alpha = d.drawer == drawDialogPanel ? c.dialogFrameAlpha : c.alpha;
            for (const Sprite &sprite : run(d.drawer, c.factor))
                EXPECT_EQ(sprite.alpha, alpha);
        }
}

struct FillCase {
    u32 progress;
    std::vector<Expected> sprites; // after the frame
};

TEST_F(DrawerTest, TheProgressBarGrowsBetweenItsCaps)
{
    const Expected frame = {SKIN_BAR_FRAME, {134, 266, 502, 307}};
    const Rect leftCap = {136, 268, 137, 285};
    const Rect rightCap = {499, 268, 500, 285};
    auto body = [](float end) { return Rect{137, 268, end, 285}; };
    const FillCase cases[] = {
        {0, {}},
        {1, {{SKIN_RED_CAP, leftCap}}},
        {2, {{SKIN_RED_CAP, leftCap}}},
        {3, {{SKIN_RED_CAP, leftCap}, {SKIN_RED_BODY, body(138)}}},
        {500, {{SKIN_RED_CAP, leftCap}, {SKIN_RED_BODY, body(317.96f)}}},
        {997, {{SKIN_RED_CAP, leftCap}, {SKIN_RED_BODY, body(497.91f)}}},
        {998, {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap}, {SKIN_RED_BODY, body(498.28f)}}},
        {999, {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap}, {SKIN_RED_BODY, body(498.64f)}}},
        {1000, {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap}, {SKIN_RED_BODY, body(499)}}},
        {1001, {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap}, {SKIN_RED_BODY, body(499)}}},
        {u32(0x7FFFFFFF), {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap}, {SKIN_RED_BODY, body(499)}}},
        {u32(-5), {}}, // read as signed: below 0
        {u32(0x80000000), {}},
    };
    for (const FillCase &c : cases) {
        SCOPED_TRACE("progress " + std::to_string(s32(c.progress)));
        status(c.progress, 0, 0);
        const std::vector<Sprite> sprites = run(drawProgressFill, 1.0f);
        ASSERT_EQ(sprites.size(), c.sprites.size() + 1);
        EXPECT_EQ(sprites[0].picture, SKIN_BAR_FRAME);
        EXPECT_EQ(describe(sprites[0].rect), describe(frame.rect));
        for (size_t i = 0; i < c.sprites.size(); ++i) {
            const Expected &e = c.sprites[i];
            const Sprite &s = sprites[i + 1];
            EXPECT_EQ(s.picture, e.picture);
            EXPECT_EQ(s.rect.x1, e.rect.x1);
            EXPECT_NEAR(s.rect.x2, e.rect.x2, 0.005f);
            EXPECT_EQ(s.rect.y1, e.rect.y1);
            EXPECT_EQ(s.rect.y2, e.rect.y2);
            EXPECT_EQ(describe(s.window), describe(Rect{0, 0, 1, 17})) << "the whole strip";
        }
    }
}

TEST_F(DrawerTest, TheBarsColoursFollowTheOutcome)
{
    struct Case {
        const char *name;
        u32 finished, failed;
        SkinPicture cap, body;
    };
    const Case cases[] = {
        {"running", 0, 0, SKIN_RED_CAP, SKIN_RED_BODY},
        {"success", 1, 0, SKIN_GREEN_CAP, SKIN_GREEN_BODY},
        {"failure", 1, 1, SKIN_GREY_CAP, SKIN_GREY_BODY},
        {"finished 2", 2, 0, SKIN_RED_CAP, SKIN_RED_BODY},
        {"finished 2, failed", 2, 1, SKIN_RED_CAP, SKIN_RED_BODY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        status(400, c.finished, c.failed);
        const std::vector<Sprite> sprites = run(drawProgressFill, 1.0f);
        ASSERT_EQ(sprites.size(), 3u);
        EXPECT_EQ(sprites[1].picture, c.cap);
        EXPECT_EQ(sprites[2].picture, c.body);
        // Failing leaves the bar as long as it was.
        EXPECT_NEAR(sprites[2].rect.x2, 138 + 397.0f / 997.0f * 361.0f, 0.001f);
    }
}

// The background is copied, not drawn: one upload of its 24-bit pixels into
// the frame buffer that the frame being queued is drawn into.
TEST_F(DrawerTest, TheBackgroundIsUploadedIntoTheFrameBeingQueued)
{
    u32 targets[2] = {};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        gkQueueExecute(gsGlobal);
        const u64 blend = gsGlobal->primBlend;
        const s32 test = gsGlobal->alphaTest;
        drawBackground(0.0f);
        const std::vector<QueuedCommand> queued = twk::displayQueuedCommands(gsGlobal);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].kind, QueuedCommand::UPLOAD);
        EXPECT_EQ(queued[0].texture.address, gsGlobal->screenBuffer[gsGlobal->primContext]);
        EXPECT_EQ(queued[0].texture.width, 640u);
        EXPECT_EQ(queued[0].texture.height, 512u);
        EXPECT_EQ(queued[0].texture.bufferWidth, 10u);
        EXPECT_EQ(queued[0].texture.psm, GK_PSM_CT24);
        EXPECT_EQ(queued[0].pixels, static_cast<const void *>(skinAsset01));
        EXPECT_EQ(skinTextures[SKIN_BACKGROUND].vramAddress, queued[0].texture.address);
        EXPECT_EQ(gsGlobal->primBlend, blend) << "the blending is left alone";
        EXPECT_EQ(gsGlobal->alphaTest, test) << "the alpha test is left alone";
        targets[frame] = queued[0].texture.address;
        gkSyncFlip(gsGlobal);
    }
    EXPECT_NE(targets[0], targets[1]) << "each flip changes the frame being queued";
}

} // namespace
