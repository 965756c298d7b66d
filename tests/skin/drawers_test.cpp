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

// Screen corners of a sprite in pixels, or, for a window, the texel corners (u1, v1)-(u2, v2) of
// the picture that the sprite samples.
struct Rect {
    float x1, y1, x2, y2;
};

// One sprite the table expects: which picture, where on screen, and which part of the picture is
// stretched over that place.
struct Expected {
    SkinPicture picture;
    Rect rect;
    // Only the side panel sets a window in the table, so every other expected sprite samples its
    // picture from (0, 0) to its width and height.
    std::optional<Rect> window = std::nullopt; // none: the whole picture
};

// A queued sprite read back. The picture number comes from its texture address divided by
// TAG_STRIDE, and the alpha from the colour's top byte.
struct Sprite {
    int picture;
    Rect rect, window;
    u32 alpha;
};

// Rectangles are compared as these strings, so a failure prints readable corners. Because
// std::to_string keeps six decimals, two floats count as equal when they agree to that many
// places.
std::string describe(const Rect &r)
{
    std::string text = "(";
    text.append(std::to_string(r.x1)).append(", ").append(std::to_string(r.y1));
    text.append(")-(").append(std::to_string(r.x2)).append(", ").append(std::to_string(r.y2));
    return text.append(")");
}

// Fixture that tags every loaded picture with its own address and runs drawers one at a time on an
// emptied queue.
class DrawerTest : public SkinTest {
protected:
    // The base SetUp runs first, then the tags go in: picture n gets address n * 0x100, so n = 5
    // reads back as 0x500 / 0x100 = 5.
    void SetUp() override
    {
        // The base setup comes first so that the addresses written below are not replaced
        // afterwards.
        SkinTest::SetUp();
        // Indices run from 1 to SKIN_PICTURE_COUNT inclusive, so index 0 keeps whatever address
        // the base setup gave it.
        for (int n = 1; n <= SKIN_PICTURE_COUNT; ++n)
            skinTextures[n].vramAddress = n * TAG_STRIDE;
    }

    // Runs the drawer on an empty queue and returns the sprites it queued;
    // every one must be blended over the frame without the alpha test, and
    // the blending and the test must be back to the screen's afterwards.
    std::vector<Sprite> run(void (*drawer)(float), float factor)
    {
        // Executing the queue leaves it empty, so every command read back afterwards was queued by
        // this drawer.
        gkQueueExecute(gsGlobal); // empties the queue
        // Per-pixel blending is switched on here while the drawer must leave it off, and sprites
        // must carry no per-pixel flag. Both checks therefore fail if a drawer does not set the
        // mode itself.
        gkSetPrimBlend(gsGlobal, GK_BLEND_SPRITE_OVER, 1);
        // The alpha test is switched off before the call, so the check after the call proves the
        // drawer turns it back on.
        gkSetAlphaTest(gsGlobal, GK_ATEST_OFF);
        drawer(factor);
        // Frame-over with the alpha test on is the state the screen's other drawing expects once a
        // drawer returns.
        EXPECT_EQ(gsGlobal->primBlend, GK_BLEND_FRAME_OVER);
        EXPECT_EQ(gsGlobal->primBlendPerPixel, 0);
        EXPECT_EQ(gsGlobal->alphaTest, GK_ATEST_ON);
        std::vector<Sprite> sprites;
        // Each queued command must be a sprite, and its fields are converted into a Sprite in
        // queue order, which is the drawing order the table lists.
        for (const QueuedCommand &c : twk::displayQueuedCommands(gsGlobal)) {
            EXPECT_EQ(c.kind, QueuedCommand::SPRITE);
            EXPECT_EQ(c.blend, GK_BLEND_SPRITE_OVER);
            EXPECT_FALSE(c.perPixel);
            EXPECT_FALSE(c.alphaTest);
            // The mask clears bits 24 to 31, the alpha, and keeps all other bits. What remains
            // must be 0x80 in each of red, green and blue, with nothing in the upper half. So a
            // sprite tints nothing and varies only in alpha.
            EXPECT_EQ(c.colour & 0xFFFFFFFF00FFFFFFull, 0x808080u) << "neutral colour";
            EXPECT_EQ(c.corners.z1, 0);
            EXPECT_EQ(c.corners.z2, 0);
            // Dividing the texture address by the stride turns the fixture's tag back into the
            // picture number. Shifting the colour right by 24 and truncating it to u32 leaves only
            // the alpha byte, because the upper bits were just checked to be zero.
            sprites.push_back({int(c.texture.address / TAG_STRIDE),
                               {c.corners.x1, c.corners.y1, c.corners.x2, c.corners.y2},
                               {c.corners.u1, c.corners.v1, c.corners.u2, c.corners.v2},
                               u32(c.colour >> 24)});
        }
        return sprites;
    }

    // The sizes must match before the loop, or indexing actual would run past its end. Each sprite
    // is then checked for its picture, its screen rectangle and its sampled window.
    void expectSprites(const std::vector<Sprite> &actual, const std::vector<Expected> &expected)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("sprite " + std::to_string(i));
            const Expected &e = expected[i];
            // The default window is the whole picture, taken from the loaded texture's own size,
            // so the table does not repeat each picture's dimensions.
            const Rect whole = {0, 0, float(skinTextures[e.picture].width),
                                float(skinTextures[e.picture].height)};
            const Rect window = e.window.value_or(whole);
            EXPECT_EQ(actual[i].picture, e.picture);
            EXPECT_EQ(describe(actual[i].rect), describe(e.rect));
            EXPECT_EQ(describe(actual[i].window), describe(window));
        }
    }
};

// A named drawer call: a setter puts the globals the drawer reads into place, and the expected
// sprites follow in queue order.
struct DrawerCase {
    const char *name;
    void (*drawer)(float);
    std::function<void()> state;
    std::vector<Expected> sprites;
};

// Sets the chosen slot. The table passes 0, 1, NO_PORT and the out-of-range 2, and the last two
// draw no highlight.
void port(s32 p) { MenuState.selectedPort = p; }
// Card types for port 0 and port 1. The table expects a question mark for NONE, for -1 and for
// CARD_TYPE_PS2 + 7.
void cards(s32 port0, s32 port1)
{
    cardTable[0].cardType = port0;
    cardTable[1].cardType = port1;
}
// The braces fill cardOpStatus in the order progress, finished, failed.
void status(u32 progress, u32 finished, u32 failed) { cardOpStatus = {progress, finished, failed}; }
// For drawers that read no state.
void none() {}

// Texel window of the side panel. It is 283 by 450 texels while its screen rectangle is 346 by 387
// pixels, so the panel is scaled rather than drawn one to one.
const Rect SIDE_PANEL_WINDOW = {63, 0, 346, 450};

// Worked examples from the rows: the slot highlight moves 184 pixels right for slot 2 (336 - 152),
// and the operation list's rows are 23 pixels apart (bar at 242 for item 0 and 242 + 3 * 23 = 311
// for item 3). A size choice outside 0 to 4 shows 8 MB, any confirm value other than CONFIRM_YES
// highlights no, and a storage device other than STORAGE_USB boxes the hard disk.
const DrawerCase DRAWERS[] = {
    {.name = "slot title", .drawer = drawSlotTitle, .state = none,
     .sprites = {{SKIN_SLOT_TITLE, {152, 120, 488, 188}}}},
    {.name = "slot 1 chosen", .drawer = drawSlotSelection, .state = [] { port(0); },
     .sprites = {{SKIN_SLOT_HIGHLIGHT, {152, 369, 305, 392}},
                 {SKIN_SLOT1_LABEL, {162, 372, 293, 426}},
                 {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {.name = "slot 2 chosen", .drawer = drawSlotSelection, .state = [] { port(1); },
     .sprites = {{SKIN_SLOT_HIGHLIGHT, {336, 369, 489, 392}},
                 {SKIN_SLOT1_LABEL, {162, 372, 293, 426}},
                 {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {.name = "no slot chosen", .drawer = drawSlotSelection, .state = [] { port(NO_PORT); },
     .sprites = {{SKIN_SLOT1_LABEL, {162, 372, 293, 426}},
                 {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {.name = "slot out of range", .drawer = drawSlotSelection, .state = [] { port(2); },
     .sprites = {{SKIN_SLOT1_LABEL, {162, 372, 293, 426}},
                 {SKIN_SLOT2_LABEL, {358, 372, 467, 422}}}},
    {.name = "PS2 and PSX cards", .drawer = drawSlotCards,
     .state = [] { cards(CARD_TYPE_PS2, CARD_TYPE_PSX); },
     .sprites = {{SKIN_PS2_CARD, {126, 200, 293, 354}}, {SKIN_PSX_CARD, {328, 200, 491, 350}}}},
    {.name = "PocketStation and no card", .drawer = drawSlotCards,
     .state = [] { cards(CARD_TYPE_PDA, CARD_TYPE_NONE); },
     .sprites = {{SKIN_PSX_CARD, {128, 200, 291, 350}},
                 {SKIN_QUESTION_MARK, {306, 210, 535, 367}}}},
    {.name = "unknown card kinds", .drawer = drawSlotCards,
     .state = [] { cards(-1, CARD_TYPE_PS2 + 7); },
     .sprites = {{SKIN_QUESTION_MARK, {126, 210, 355, 367}},
                 {SKIN_QUESTION_MARK, {306, 210, 535, 367}}}},
    {.name = "PSX card and PS2 card", .drawer = drawSlotCards,
     .state = [] { cards(CARD_TYPE_PSX, CARD_TYPE_PS2); },
     .sprites = {{SKIN_PSX_CARD, {128, 200, 291, 350}}, {SKIN_PS2_CARD, {326, 200, 493, 354}}}},
    {.name = "side panel", .drawer = drawSidePanel, .state = none,
     .sprites = {{SKIN_SIDE_PANEL, {70, 63, 416, 450}, SIDE_PANEL_WINDOW}}},
    {.name = "banner", .drawer = drawBanner, .state = none,
     .sprites = {{SKIN_BANNER, {85, 110, 569, 195}}}},
    {.name = "PS2 heading", .drawer = drawPs2Heading, .state = none,
     .sprites = {{SKIN_PS2_HEADING, {90, 200, 275, 220}}}},
    {.name = "PSX heading", .drawer = drawPsxHeading, .state = none,
     .sprites = {{SKIN_PSX_HEADING, {90, 200, 278, 222}}}},
    {.name = "first item", .drawer = drawOperationList,
     .state = [] { MenuState.selectedOperation = 0; },
     .sprites = {{SKIN_SELECTION_BAR, {70, 242, 577, 264}},
                 {SKIN_FORMAT_LABEL, {90, 246, 200, 258}},
                 {SKIN_UNFORMAT_LABEL, {90, 269, 219, 282}},
                 {SKIN_MAKE_IMAGE_LABEL, {90, 292, 273, 308}},
                 {SKIN_WRITE_IMAGE_LABEL, {90, 315, 282, 331}}}},
    {.name = "fourth item", .drawer = drawOperationList,
     .state = [] { MenuState.selectedOperation = 3; },
     .sprites = {{SKIN_SELECTION_BAR, {70, 311, 577, 333}},
                 {SKIN_FORMAT_LABEL, {90, 246, 200, 258}},
                 {SKIN_UNFORMAT_LABEL, {90, 269, 219, 282}},
                 {SKIN_MAKE_IMAGE_LABEL, {90, 292, 273, 308}},
                 {SKIN_WRITE_IMAGE_LABEL, {90, 315, 282, 331}}}},
    {.name = "full format", .drawer = drawFormatMode, .state = [] { MenuState.quickFormat = 0; },
     .sprites = {{SKIN_FULL_FORMAT_LABEL, {350, 246, 391, 261}}}},
    {.name = "quick format", .drawer = drawFormatMode, .state = [] { MenuState.quickFormat = 1; },
     .sprites = {{SKIN_QUICK_FORMAT_LABEL, {342, 245, 402, 262}}}},
    {.name = "any nonzero is quick", .drawer = drawFormatMode,
     .state = [] { MenuState.quickFormat = -3; },
     .sprites = {{SKIN_QUICK_FORMAT_LABEL, {342, 245, 402, 262}}}},
    {.name = "dialog frame", .drawer = drawDialogPanel, .state = none,
     .sprites = {{SKIN_DIALOG_PANEL, {105, 101, 534, 412}}}},
    {.name = "warning", .drawer = drawWarningIcon, .state = none,
     .sprites = {{SKIN_WARNING, {188, 150, 425, 285}}}},
    {.name = "warning raised", .drawer = drawWarningIconRaised, .state = none,
     .sprites = {{SKIN_WARNING, {188, 140, 425, 275}}}},
    {.name = "running: warning", .drawer = drawStatusIcon, .state = [] { status(10, 0, 0); },
     .sprites = {{SKIN_WARNING, {188, 150, 425, 285}}}},
    {.name = "success: check mark", .drawer = drawStatusIcon, .state = [] { status(1000, 1, 0); },
     .sprites = {{SKIN_CHECK_MARK, {210, 150, 410, 270}}}},
    {.name = "failure: cross", .drawer = drawStatusIcon, .state = [] { status(400, 1, 1); },
     .sprites = {{SKIN_CROSS, {210, 150, 410, 270}}}},
    {.name = "finished 2: warning", .drawer = drawStatusIcon, .state = [] { status(400, 2, 1); },
     .sprites = {{SKIN_WARNING, {188, 150, 425, 285}}}},
    {.name = "size prompt", .drawer = drawSizePrompt, .state = none,
     .sprites = {{SKIN_SIZE_PROMPT, {165, 250, 453, 268}}}},
    {.name = "8 MB", .drawer = drawSizeChoice, .state = [] { MenuState.sizeChoice = 0; },
     .sprites = {{SKIN_SIZE_8MB, {292, 290, 343, 306}}}},
    {.name = "16 MB", .drawer = drawSizeChoice, .state = [] { MenuState.sizeChoice = 1; },
     .sprites = {{SKIN_SIZE_16MB, {282, 290, 346, 306}}}},
    {.name = "32 MB", .drawer = drawSizeChoice, .state = [] { MenuState.sizeChoice = 2; },
     .sprites = {{SKIN_SIZE_32MB, {281, 290, 346, 306}}}},
    {.name = "64 MB", .drawer = drawSizeChoice, .state = [] { MenuState.sizeChoice = 3; },
     .sprites = {{SKIN_SIZE_64MB, {281, 290, 346, 306}}}},
    {.name = "128 MB", .drawer = drawSizeChoice, .state = [] { MenuState.sizeChoice = 4; },
     .sprites = {{SKIN_SIZE_128MB, {276, 290, 353, 306}}}},
    {.name = "size 7 shows 8 MB", .drawer = drawSizeChoice,
     .state = [] { MenuState.sizeChoice = 7; }, .sprites = {{SKIN_SIZE_8MB, {292, 290, 343, 306}}}},
    {.name = "size -1 shows 8 MB", .drawer = drawSizeChoice,
     .state = [] { MenuState.sizeChoice = -1; },
     .sprites = {{SKIN_SIZE_8MB, {292, 290, 343, 306}}}},
    {.name = "format question", .drawer = drawFormatQuestion, .state = none,
     .sprites = {{SKIN_FORMAT_QUESTION, {120, 230, 508, 299}}}},
    {.name = "unformat question", .drawer = drawUnFormatQuestion, .state = none,
     .sprites = {{SKIN_UNFORMAT_QUESTION, {132, 224, 492, 306}}}},
    {.name = "restore question", .drawer = drawImageReadQuestion, .state = none,
     .sprites = {{SKIN_IMAGE_READ_QUESTION, {112, 230, 517, 302}}}},
    {.name = "yes chosen", .drawer = drawYesNo,
     .state = [] { MenuState.confirmChoice = CONFIRM_YES; },
     .sprites = {{SKIN_ANSWER_HIGHLIGHT, {178, 324, 327, 360}}, {SKIN_YES, {220, 330, 271, 353}},
                 {SKIN_NO, {380, 330, 426, 353}}}},
    {.name = "no chosen", .drawer = drawYesNo,
     .state = [] { MenuState.confirmChoice = CONFIRM_NO; },
     .sprites = {{SKIN_ANSWER_HIGHLIGHT, {332, 324, 481, 360}}, {SKIN_YES, {220, 330, 271, 353}},
                 {SKIN_NO, {380, 330, 426, 353}}}},
    {.name = "any other answer is no", .drawer = drawYesNo,
     .state = [] { MenuState.confirmChoice = 9; },
     .sprites = {{SKIN_ANSWER_HIGHLIGHT, {332, 324, 481, 360}}, {SKIN_YES, {220, 330, 271, 353}},
                 {SKIN_NO, {380, 330, 426, 353}}}},
    {.name = "running: keep the card in", .drawer = drawStatusText,
     .state = [] { status(10, 0, 0); }, .sprites = {{SKIN_KEEP_CARD_TEXT, {154, 240, 480, 258}}}},
    {.name = "success text", .drawer = drawStatusText, .state = [] { status(1000, 1, 0); },
     .sprites = {{SKIN_SUCCESS_TEXT, {176, 240, 461, 257}}}},
    {.name = "failure text", .drawer = drawStatusText, .state = [] { status(400, 1, 7); },
     .sprites = {{SKIN_FAILURE_TEXT, {166, 240, 474, 257}}}},
    {.name = "finished 2: no text", .drawer = drawStatusText, .state = [] { status(400, 2, 0); },
     .sprites = {}},
    {.name = "finished -1: no text", .drawer = drawStatusText,
     .state = [] { status(400, u32(-1), 1); }, .sprites = {}},
    {.name = "save prompt", .drawer = drawImageWritePrompt, .state = none,
     .sprites = {{SKIN_IMAGE_WRITE_PROMPT, {142, 230, 486, 265}}}},
    {.name = "load prompt", .drawer = drawImageReadPrompt, .state = none,
     .sprites = {{SKIN_IMAGE_READ_PROMPT, {144, 230, 475, 265}}}},
    {.name = "hard disk chosen", .drawer = drawDeviceChoice,
     .state = [] { MenuState.storageDevice = STORAGE_HDD; },
     .sprites = {{SKIN_SELECTION_BAR, {218, 281, 318, 351}}, {SKIN_HDD_ICON, {230, 290, 283, 341}},
                 {SKIN_USB_ICON, {350, 310, 398, 332}}}},
    {.name = "USB chosen", .drawer = drawDeviceChoice,
     .state = [] { MenuState.storageDevice = STORAGE_USB; },
     .sprites = {{SKIN_SELECTION_BAR, {335, 281, 435, 351}}, {SKIN_HDD_ICON, {230, 290, 283, 341}},
                 {SKIN_USB_ICON, {350, 310, 398, 332}}}},
    {.name = "device 5 is the hard disk", .drawer = drawDeviceChoice,
     .state = [] { MenuState.storageDevice = 5; },
     .sprites = {{SKIN_SELECTION_BAR, {218, 281, 318, 351}}, {SKIN_HDD_ICON, {230, 290, 283, 341}},
                 {SKIN_USB_ICON, {350, 310, 398, 332}}}},
    {.name = "thanks", .drawer = drawThanksText, .state = none,
     .sprites = {{SKIN_THANKS_TEXT, {133, 109, 521, 395}}}},
};

// Every row is checked at factor 1 inside one fixture instance, so globals set by earlier rows are
// not reset between rows.
TEST_F(DrawerTest, EveryDrawerQueuesItsPicturesWhereItsStateSays)
{
    for (const DrawerCase &c : DRAWERS) {
        SCOPED_TRACE(c.name);
        // The state is set before the drawer runs, because the drawer reads the globals while it
        // queues.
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
    const Case cases[] = {
        {.factor = 0.0f, .alpha = 0, .dialogFrameAlpha = 0},
        {.factor = 0.25f, .alpha = 32, .dialogFrameAlpha = 31},
        {.factor = 0.5f, .alpha = 64, .dialogFrameAlpha = 62},
        {.factor = 1.0f, .alpha = 128, .dialogFrameAlpha = 123},
        {.factor = 0.999f, .alpha = 128, .dialogFrameAlpha = 123},
        {.factor = 0.004f, .alpha = 1, .dialogFrameAlpha = 0},
    };
    // Every drawer is run at every factor, including rows that queue nothing; for those the inner
    // loop checks no alpha. As a worked case, 0.999 gives 0.999 * 128 + 0.5 = 128.37, which
    // becomes 128, and 0.999 * 123 + 0.5 = 123.38, which becomes 123.
    for (const Case &c : cases)
        for (const DrawerCase &d : DRAWERS) {
            SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(c.factor));
            d.state();
            // Function pointers are compared, so only the dialog-frame drawer gets the 123 scale.
            const u32 alpha = d.drawer == drawDialogPanel ? c.dialogFrameAlpha : c.alpha;
            for (const Sprite &sprite : run(d.drawer, c.factor))
                EXPECT_EQ(sprite.alpha, alpha);
        }
}

// Expected sprites after the frame. A body's x2 is the fill's end column.
struct FillCase {
    u32 progress;
    std::vector<Expected> sprites; // after the frame
};

// The body ends at 138 + (progress - 3) / 997 * 361. For example, 500 gives 138 + 497 / 997 * 361
// = 317.96, and from 1000 upward it stays at 499. The right cap appears from 998, and progress 1
// or 2 shows only the left cap.
TEST_F(DrawerTest, TheProgressBarGrowsBetweenItsCaps)
{
    const Expected frame = {SKIN_BAR_FRAME, {134, 266, 502, 307}};
    const Rect leftCap = {136, 268, 137, 285};
    const Rect rightCap = {499, 268, 500, 285};
    auto body = [](float end) { return Rect{137, 268, end, 285}; };
    // The last two rows are 0 or below when read as s32, so only the frame is queued.
    const FillCase cases[] = {
        {.progress = 0, .sprites = {}},
        {.progress = 1, .sprites = {{SKIN_RED_CAP, leftCap}}},
        {.progress = 2, .sprites = {{SKIN_RED_CAP, leftCap}}},
        {.progress = 3, .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_BODY, body(138)}}},
        {.progress = 500, .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_BODY, body(317.96f)}}},
        {.progress = 997, .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_BODY, body(497.91f)}}},
        {.progress = 998,
         .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap},
                     {SKIN_RED_BODY, body(498.28f)}}},
        {.progress = 999,
         .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap},
                     {SKIN_RED_BODY, body(498.64f)}}},
        {.progress = 1000,
         .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap},
                     {SKIN_RED_BODY, body(499)}}},
        {.progress = 1001,
         .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap},
                     {SKIN_RED_BODY, body(499)}}},
        {.progress = u32(0x7FFFFFFF),
         .sprites = {{SKIN_RED_CAP, leftCap}, {SKIN_RED_CAP, rightCap},
                     {SKIN_RED_BODY, body(499)}}},
        {.progress = u32(-5), .sprites = {}}, // read as signed: below 0
        {.progress = u32(0x80000000), .sprites = {}},
    };
    for (const FillCase &c : cases) {
        // The cast prints u32(-5) as -5 rather than a large unsigned number.
        SCOPED_TRACE("progress " + std::to_string(s32(c.progress)));
        status(c.progress, 0, 0);
        const std::vector<Sprite> sprites = run(drawProgressFill, 1.0f);
        // The frame is queued first in every case, so fill sprite i sits at index i + 1.
        ASSERT_EQ(sprites.size(), c.sprites.size() + 1);
        EXPECT_EQ(sprites[0].picture, SKIN_BAR_FRAME);
        EXPECT_EQ(describe(sprites[0].rect), describe(frame.rect));
        for (size_t i = 0; i < c.sprites.size(); ++i) {
            const Expected &e = c.sprites[i];
            const Sprite &s = sprites[i + 1];
            EXPECT_EQ(s.picture, e.picture);
            // Left edge and rows are exact. The end column is checked within 0.005, because the
            // expected ends are written to two decimals.
            EXPECT_EQ(s.rect.x1, e.rect.x1);
            EXPECT_NEAR(s.rect.x2, e.rect.x2, 0.005f);
            EXPECT_EQ(s.rect.y1, e.rect.y1);
            EXPECT_EQ(s.rect.y2, e.rect.y2);
            // Every cap and body samples the same 1 by 17 texel strip, so a body 361 pixels wide
            // is one column stretched.
            EXPECT_EQ(describe(s.window), describe(Rect{0, 0, 1, 17})) << "the whole strip";
        }
    }
}

// Green is used only when finished is 1 and failed is 0. Grey is used when finished is 1 and
// failed is nonzero. Any other finished value keeps red, even when failed is set.
TEST_F(DrawerTest, TheBarsColoursFollowTheOutcome)
{
    struct Case {
        const char *name;
        u32 finished, failed;
        SkinPicture cap, body;
    };
    const Case cases[] = {
        {.name = "running", .finished = 0, .failed = 0, .cap = SKIN_RED_CAP, .body = SKIN_RED_BODY},
        {.name = "success", .finished = 1, .failed = 0, .cap = SKIN_GREEN_CAP,
         .body = SKIN_GREEN_BODY},
        {.name = "failure", .finished = 1, .failed = 1, .cap = SKIN_GREY_CAP,
         .body = SKIN_GREY_BODY},
        {.name = "finished 2", .finished = 2, .failed = 0, .cap = SKIN_RED_CAP,
         .body = SKIN_RED_BODY},
        {.name = "finished 2, failed", .finished = 2, .failed = 1, .cap = SKIN_RED_CAP,
         .body = SKIN_RED_BODY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        status(400, c.finished, c.failed);
        const std::vector<Sprite> sprites = run(drawProgressFill, 1.0f);
        // Progress 400 queues the frame, the left cap and the body, but no right cap, which needs
        // 998 or more.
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
    // Holds the upload address of each of the two frames, so they can be compared after the flips.
    u32 targets[2] = {};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // The queue is emptied before each frame, so exactly one command from drawBackground is
        // expected.
        gkQueueExecute(gsGlobal);
        // The blend mode and alpha test are captured here to show the upload leaves both
        // untouched.
        const u64 blend = gsGlobal->primBlend;
        const s32 test = gsGlobal->alphaTest;
        // Factor 0 still uploads the whole background, because the copy has no alpha to scale.
        drawBackground(0.0f);
        const std::vector<QueuedCommand> queued = twk::displayQueuedCommands(gsGlobal);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].kind, QueuedCommand::UPLOAD);
        // The destination is the screen buffer selected by primContext, which is the buffer the
        // frame being queued draws into.
        EXPECT_EQ(queued[0].texture.address, gsGlobal->screenBuffer[gsGlobal->primContext]);
        EXPECT_EQ(queued[0].texture.width, 640u);
        EXPECT_EQ(queued[0].texture.height, 512u);
        EXPECT_EQ(queued[0].texture.bufferWidth, 10u);
        EXPECT_EQ(queued[0].texture.psm, GK_PSM_CT24);
        // The upload points at the asset's bytes themselves; the pointers are compared, not the
        // contents.
        EXPECT_EQ(queued[0].pixels, static_cast<const void *>(skinAsset01));
        // drawBackground stores its destination in the background's texture record, replacing the
        // tag the fixture gave it.
        EXPECT_EQ(skinTextures[SKIN_BACKGROUND].vramAddress, queued[0].texture.address);
        EXPECT_EQ(gsGlobal->primBlend, blend) << "the blending is left alone";
        EXPECT_EQ(gsGlobal->alphaTest, test) << "the alpha test is left alone";
        targets[frame] = queued[0].texture.address;
        // The flip switches primContext, so the next frame's upload must target the other buffer.
        gkSyncFlip(gsGlobal);
    }
    EXPECT_NE(targets[0], targets[1]) << "each flip changes the frame being queued";
}

} // namespace
