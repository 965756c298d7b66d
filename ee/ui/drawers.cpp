/* Element drawers: the pictures and places of every screen element, and the sprite walker */
#include "ee/ui/drawers.h"

#include "common/card_protocol.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/skin.h"

/*
 * A sprite is a picture drawn into a rectangle (x1, y1)-(x2, y2) of the
 * 640x512 screen, x2 and y2 exclusive, from the whole picture as its texture
 * window, except where a row names a window of its own. Every sprite of one
 * call has the same colour: red, green and blue 0x80 (the picture's own
 * colours) and the layer's alpha, which multiplies each texel's alpha.
 */
struct SkinRect {
    float x1, y1, x2, y2;
};

struct SkinSprite {
    SkinPicture picture;
    SkinRect rect;
    const SkinRect *window; /* null: the whole picture */
};

#define MAX_SPRITES_PER_DRAWER 5
struct SpriteList {
    SkinSprite sprites[MAX_SPRITES_PER_DRAWER];
    u32 count;
};

#define LENGTH(table) (sizeof(table) / sizeof((table)[0]))

/* A layer's alpha: factor x scale + 0.5, integer part, in single precision. */
#define ALPHA_SCALE 128.0f
#define DIALOG_FRAME_ALPHA_SCALE 123.0f
#define ALPHA_ROUNDING 0.5f
#define SPRITE_DEPTH 0
#define SPRITE_NEUTRAL_RGB 0x808080u
#define COLOUR_ALPHA_SHIFT 24

#define PER_PIXEL_BLEND_OFF 0

static void add(SpriteList *list, const SkinSprite &sprite)
{
    list->sprites[list->count++] = sprite;
}

static void addAll(SpriteList *list, const SkinSprite *sprites, u32 count)
{
    for (u32 i = 0; i < count; ++i)
        add(list, sprites[i]);
}

/* Queues the sprites over the frame; the blending and the alpha test are
 * switched around every call, also when it queues nothing. */
static void queueSprites(const SpriteList &list, float factor, float alphaScale)
{
    gkSetPrimBlend(gsGlobal, GK_BLEND_SPRITE_OVER, PER_PIXEL_BLEND_OFF);
    gkSetAlphaTest(gsGlobal, GK_ATEST_OFF);
    for (u32 i = 0; i < list.count; ++i) {
        const SkinSprite &sprite = list.sprites[i];
        const SkinTexture *texture = &skinTextures[sprite.picture];
        SkinRect window = {0.0f, 0.0f, (float)texture->width, (float)texture->height};
        if (sprite.window)
            window = *sprite.window;
        u32 alpha = (u32)(factor * alphaScale + ALPHA_ROUNDING);
        GkColour colour = ((GkColour)alpha << COLOUR_ALPHA_SHIFT) | SPRITE_NEUTRAL_RGB;
        gkPrimSpriteTexture(gsGlobal, texture, sprite.rect.x1, sprite.rect.y1, SPRITE_DEPTH,
                            window.x1, window.y1, sprite.rect.x2, sprite.rect.y2, SPRITE_DEPTH,
                            window.x2, window.y2, colour);
    }
    gkSetAlphaTest(gsGlobal, GK_ATEST_ON);
    /* The blending the rest of the frame is queued with. */
    gkSetPrimBlend(gsGlobal, GK_BLEND_FRAME_OVER, PER_PIXEL_BLEND_OFF);
}

static void drawFixed(const SkinSprite *sprites, u32 count, float factor)
{
    SpriteList list = {};
    addAll(&list, sprites, count);
    queueSprites(list, factor, ALPHA_SCALE);
}

/* ---- the background ---------------------------------------------------- */

#define FRAME_CONTEXT_MASK 1

void drawBackground(float)
{
    /* The frame being queued is drawn into the buffer that the primitive
     * context names: the flip toggles it with the displayed buffer. */
    SkinTexture *background = &skinTextures[SKIN_BACKGROUND];
    background->vramAddress = gsGlobal->screenBuffer[gsGlobal->primContext & FRAME_CONTEXT_MASK];
    gkTextureSetBufferWidth(background);
    gkTextureUpload(gsGlobal, background);
}

/* ---- the main menu ----------------------------------------------------- */

static const SkinSprite SLOT_TITLE[] = {{SKIN_SLOT_TITLE, {152, 120, 488, 188}, nullptr}};
void drawSlotTitle(float factor) { drawFixed(SLOT_TITLE, LENGTH(SLOT_TITLE), factor); }

/* The 24 rows of the highlight are squeezed into 23: its filter smooths it. */
static const SkinSprite SLOT_HIGHLIGHT[CARD_PORT_COUNT] = {
    {SKIN_SLOT_HIGHLIGHT, {152, 369, 305, 392}, nullptr},
    {SKIN_SLOT_HIGHLIGHT, {336, 369, 489, 392}, nullptr},
};
static const SkinSprite SLOT_LABELS[] = {
    {SKIN_SLOT1_LABEL, {162, 372, 293, 426}, nullptr},
    {SKIN_SLOT2_LABEL, {358, 372, 467, 422}, nullptr},
};

void drawSlotSelection(float factor)
{
    SpriteList list = {};
    s32 port = MenuState.selectedPort;
    if (port == 0 || port == 1)
        add(&list, SLOT_HIGHLIGHT[port]);
    addAll(&list, SLOT_LABELS, LENGTH(SLOT_LABELS));
    queueSprites(list, factor, ALPHA_SCALE);
}

enum SlotPicture { SLOT_SHOWS_PS2, SLOT_SHOWS_PSX, SLOT_SHOWS_QUESTION, SLOT_PICTURE_KINDS };

static const SkinSprite SLOT_CARDS[SLOT_PICTURE_KINDS][CARD_PORT_COUNT] = {
    {{SKIN_PS2_CARD, {126, 200, 293, 354}, nullptr}, {SKIN_PS2_CARD, {326, 200, 493, 354}, nullptr}},
    {{SKIN_PSX_CARD, {128, 200, 291, 350}, nullptr}, {SKIN_PSX_CARD, {328, 200, 491, 350}, nullptr}},
    {{SKIN_QUESTION_MARK, {126, 210, 355, 367}, nullptr},
     {SKIN_QUESTION_MARK, {306, 210, 535, 367}, nullptr}},
};

static SlotPicture slotPicture(s32 cardType)
{
    if (cardType == CARD_TYPE_PS2)
        return SLOT_SHOWS_PS2;
    if (cardType == CARD_TYPE_PSX || cardType == CARD_TYPE_PDA)
        return SLOT_SHOWS_PSX;
    return SLOT_SHOWS_QUESTION;
}

void drawSlotCards(float factor)
{
    SpriteList list = {};
    for (s32 port = 0; port < CARD_PORT_COUNT; ++port)
        add(&list, SLOT_CARDS[slotPicture(cardTable[port].cardType)][port]);
    queueSprites(list, factor, ALPHA_SCALE);
}

/* ---- the card menus ---------------------------------------------------- */

/* Columns 63 to 346 of the panel's top 450 rows, stretched to 346 x 387. */
static const SkinRect SIDE_PANEL_WINDOW = {63, 0, 346, 450};
static const SkinSprite SIDE_PANEL[] = {{SKIN_SIDE_PANEL, {70, 63, 416, 450}, &SIDE_PANEL_WINDOW}};
void drawSidePanel(float factor) { drawFixed(SIDE_PANEL, LENGTH(SIDE_PANEL), factor); }

static const SkinSprite BANNER[] = {{SKIN_BANNER, {85, 110, 569, 195}, nullptr}};
void drawBanner(float factor) { drawFixed(BANNER, LENGTH(BANNER), factor); }

static const SkinSprite PS2_HEADING[] = {{SKIN_PS2_HEADING, {90, 200, 275, 220}, nullptr}};
void drawPs2Heading(float factor) { drawFixed(PS2_HEADING, LENGTH(PS2_HEADING), factor); }

static const SkinSprite PSX_HEADING[] = {{SKIN_PSX_HEADING, {90, 200, 278, 222}, nullptr}};
void drawPsxHeading(float factor) { drawFixed(PSX_HEADING, LENGTH(PSX_HEADING), factor); }

/* The bar behind item 0; item i lies OPERATION_ROW_PITCH x i lower. */
static const SkinSprite OPERATION_BAR = {SKIN_SELECTION_BAR, {70, 242, 577, 264}, nullptr};
#define OPERATION_ROW_PITCH 23
static const SkinSprite OPERATION_LABELS[] = {
    {SKIN_FORMAT_LABEL, {90, 246, 200, 258}, nullptr},
    {SKIN_UNFORMAT_LABEL, {90, 269, 219, 282}, nullptr},
    {SKIN_MAKE_IMAGE_LABEL, {90, 292, 273, 308}, nullptr},
    {SKIN_WRITE_IMAGE_LABEL, {90, 315, 282, 331}, nullptr},
};

void drawOperationList(float factor)
{
    SpriteList list = {};
    /* The card menus keep the item within the list: no range check. */
    float shift = (float)(OPERATION_ROW_PITCH * MenuState.selectedOperation);
    SkinSprite bar = OPERATION_BAR;
    bar.rect.y1 = shift + OPERATION_BAR.rect.y1;
    bar.rect.y2 = shift + OPERATION_BAR.rect.y2;
    add(&list, bar);
    addAll(&list, OPERATION_LABELS, LENGTH(OPERATION_LABELS));
    queueSprites(list, factor, ALPHA_SCALE);
}

static const SkinSprite FULL_FORMAT = {SKIN_FULL_FORMAT_LABEL, {350, 246, 391, 261}, nullptr};
static const SkinSprite QUICK_FORMAT = {SKIN_QUICK_FORMAT_LABEL, {342, 245, 402, 262}, nullptr};

void drawFormatMode(float factor)
{
    SpriteList list = {};
    add(&list, MenuState.quickFormat != 0 ? QUICK_FORMAT : FULL_FORMAT);
    queueSprites(list, factor, ALPHA_SCALE);
}

/* ---- the dialogs ------------------------------------------------------- */

static const SkinSprite DIALOG_PANEL[] = {{SKIN_DIALOG_PANEL, {105, 101, 534, 412}, nullptr}};

void drawDialogPanel(float factor)
{
    SpriteList list = {};
    addAll(&list, DIALOG_PANEL, LENGTH(DIALOG_PANEL));
    queueSprites(list, factor, DIALOG_FRAME_ALPHA_SCALE);
}

static const SkinSprite WARNING_ICON[] = {{SKIN_WARNING, {188, 150, 425, 285}, nullptr}};
void drawWarningIcon(float factor) { drawFixed(WARNING_ICON, LENGTH(WARNING_ICON), factor); }

static const SkinSprite WARNING_ICON_RAISED[] = {{SKIN_WARNING, {188, 140, 425, 275}, nullptr}};
void drawWarningIconRaised(float factor)
{
    drawFixed(WARNING_ICON_RAISED, LENGTH(WARNING_ICON_RAISED), factor);
}

static const SkinSprite SIZE_PROMPT[] = {{SKIN_SIZE_PROMPT, {165, 250, 453, 268}, nullptr}};
void drawSizePrompt(float factor) { drawFixed(SIZE_PROMPT, LENGTH(SIZE_PROMPT), factor); }

/* Indexed by sizeChoice; anything outside shows the first. */
static const SkinSprite SIZE_CHOICES[] = {
    {SKIN_SIZE_8MB, {292, 290, 343, 306}, nullptr},
    {SKIN_SIZE_16MB, {282, 290, 346, 306}, nullptr},
    {SKIN_SIZE_32MB, {281, 290, 346, 306}, nullptr},
    {SKIN_SIZE_64MB, {281, 290, 346, 306}, nullptr},
    {SKIN_SIZE_128MB, {276, 290, 353, 306}, nullptr},
};

void drawSizeChoice(float factor)
{
    SpriteList list = {};
    s32 size = MenuState.sizeChoice;
    add(&list, SIZE_CHOICES[size >= 0 && size < (s32)LENGTH(SIZE_CHOICES) ? size : 0]);
    queueSprites(list, factor, ALPHA_SCALE);
}

static const SkinSprite FORMAT_QUESTION[] = {{SKIN_FORMAT_QUESTION, {120, 230, 508, 299}, nullptr}};
void drawFormatQuestion(float factor)
{
    drawFixed(FORMAT_QUESTION, LENGTH(FORMAT_QUESTION), factor);
}

static const SkinSprite UNFORMAT_QUESTION[] = {
    {SKIN_UNFORMAT_QUESTION, {132, 224, 492, 306}, nullptr}};
void drawUnFormatQuestion(float factor)
{
    drawFixed(UNFORMAT_QUESTION, LENGTH(UNFORMAT_QUESTION), factor);
}

static const SkinSprite IMAGE_READ_QUESTION[] = {
    {SKIN_IMAGE_READ_QUESTION, {112, 230, 517, 302}, nullptr}};
void drawImageReadQuestion(float factor)
{
    drawFixed(IMAGE_READ_QUESTION, LENGTH(IMAGE_READ_QUESTION), factor);
}

/* Indexed by confirmChoice: yes, then no for any other value. */
static const SkinSprite ANSWER_HIGHLIGHT[] = {
    {SKIN_ANSWER_HIGHLIGHT, {178, 324, 327, 360}, nullptr},
    {SKIN_ANSWER_HIGHLIGHT, {332, 324, 481, 360}, nullptr},
};
static const SkinSprite ANSWERS[] = {
    {SKIN_YES, {220, 330, 271, 353}, nullptr},
    {SKIN_NO, {380, 330, 426, 353}, nullptr},
};

void drawYesNo(float factor)
{
    SpriteList list = {};
    add(&list, ANSWER_HIGHLIGHT[MenuState.confirmChoice == CONFIRM_YES ? CONFIRM_YES : CONFIRM_NO]);
    addAll(&list, ANSWERS, LENGTH(ANSWERS));
    queueSprites(list, factor, ALPHA_SCALE);
}

static const SkinSprite IMAGE_WRITE_PROMPT[] = {
    {SKIN_IMAGE_WRITE_PROMPT, {142, 230, 486, 265}, nullptr}};
void drawImageWritePrompt(float factor)
{
    drawFixed(IMAGE_WRITE_PROMPT, LENGTH(IMAGE_WRITE_PROMPT), factor);
}

static const SkinSprite IMAGE_READ_PROMPT[] = {
    {SKIN_IMAGE_READ_PROMPT, {144, 230, 475, 265}, nullptr}};
void drawImageReadPrompt(float factor)
{
    drawFixed(IMAGE_READ_PROMPT, LENGTH(IMAGE_READ_PROMPT), factor);
}

/* The whole selection bar squeezed into a box behind the chosen device,
 * indexed by storageDevice: the hard disk, then USB. The bar is the card
 * menu's, still in video memory under the dialog's smaller set. */
static const SkinSprite DEVICE_BOX[] = {
    {SKIN_SELECTION_BAR, {218, 281, 318, 351}, nullptr},
    {SKIN_SELECTION_BAR, {335, 281, 435, 351}, nullptr},
};
static const SkinSprite DEVICE_ICONS[] = {
    {SKIN_HDD_ICON, {230, 290, 283, 341}, nullptr},
    {SKIN_USB_ICON, {350, 310, 398, 332}, nullptr},
};

void drawDeviceChoice(float factor)
{
    SpriteList list = {};
    add(&list, DEVICE_BOX[MenuState.storageDevice == STORAGE_USB ? STORAGE_USB : STORAGE_HDD]);
    addAll(&list, DEVICE_ICONS, LENGTH(DEVICE_ICONS));
    queueSprites(list, factor, ALPHA_SCALE);
}

static const SkinSprite THANKS_TEXT[] = {{SKIN_THANKS_TEXT, {133, 109, 521, 395}, nullptr}};
void drawThanksText(float factor) { drawFixed(THANKS_TEXT, LENGTH(THANKS_TEXT), factor); }

/* ---- the progress dialog ----------------------------------------------- */

/* The operation's state as the progress dialog shows it; a `finished` other
 * than 0 and 1 is shown as running, without a status text. */
enum OperationView { VIEW_RUNNING, VIEW_SUCCEEDED, VIEW_FAILED, VIEW_UNKNOWN, VIEW_COUNT };

static OperationView operationView(void)
{
    s32 finished = (s32)cardOpStatus.finished;
    if (finished == 0)
        return VIEW_RUNNING;
    if (finished != 1)
        return VIEW_UNKNOWN;
    return (s32)cardOpStatus.failed != 0 ? VIEW_FAILED : VIEW_SUCCEEDED;
}

static const SkinSprite STATUS_ICONS[VIEW_COUNT] = {
    {SKIN_WARNING, {188, 150, 425, 285}, nullptr},
    {SKIN_CHECK_MARK, {210, 150, 410, 270}, nullptr},
    {SKIN_CROSS, {210, 150, 410, 270}, nullptr},
    {SKIN_WARNING, {188, 150, 425, 285}, nullptr},
};

void drawStatusIcon(float factor)
{
    SpriteList list = {};
    add(&list, STATUS_ICONS[operationView()]);
    queueSprites(list, factor, ALPHA_SCALE);
}

/* The unknown state shows no text. */
static const SkinSprite STATUS_TEXTS[VIEW_UNKNOWN] = {
    {SKIN_KEEP_CARD_TEXT, {154, 240, 480, 258}, nullptr},
    {SKIN_SUCCESS_TEXT, {176, 240, 461, 257}, nullptr},
    {SKIN_FAILURE_TEXT, {166, 240, 474, 257}, nullptr},
};

void drawStatusText(float factor)
{
    SpriteList list = {};
    OperationView view = operationView();
    if (view < VIEW_UNKNOWN)
        add(&list, STATUS_TEXTS[view]);
    queueSprites(list, factor, ALPHA_SCALE);
}

/*
 * The bar: the frame, a cap at each end and the body stretched between them.
 * The body grows from 1 pixel at permille 3 to 362 at 1000 (x 137 to 499),
 * where it meets the right cap; the left cap shows from permille 1, the
 * right one from 998.
 */
struct StripPair {
    SkinPicture cap;
    SkinPicture body;
};
static const StripPair BAR_STRIPS[VIEW_COUNT] = {
    {SKIN_RED_CAP, SKIN_RED_BODY},
    {SKIN_GREEN_CAP, SKIN_GREEN_BODY},
    {SKIN_GREY_CAP, SKIN_GREY_BODY},
    {SKIN_RED_CAP, SKIN_RED_BODY},
};
static const SkinSprite BAR_FRAME = {SKIN_BAR_FRAME, {134, 266, 502, 307}, nullptr};
static const SkinRect BAR_LEFT_CAP = {136, 268, 137, 285};
static const SkinRect BAR_RIGHT_CAP = {499, 268, 500, 285};
static const SkinRect BAR_BODY_START = {137, 268, 138, 285}; /* x2 grows by the fill */
#define BAR_LEFT_CAP_FROM 1
#define BAR_BODY_FROM 3
#define BAR_RIGHT_CAP_FROM 998
#define BAR_FULL_PERMILLE 1000
#define BAR_FILL_SPAN 361.0f

void drawProgressFill(float factor)
{
    s32 progress = (s32)cardOpStatus.progress;
    /* Widened so that no permille can overflow; the same value in range. */
    float fill = (float)((s64)progress - BAR_BODY_FROM) /
                 (float)(BAR_FULL_PERMILLE - BAR_BODY_FROM) * BAR_FILL_SPAN;
    if (fill > BAR_FILL_SPAN)
        fill = BAR_FILL_SPAN;

    const StripPair &strips = BAR_STRIPS[operationView()];
    SpriteList list = {};
    add(&list, BAR_FRAME);
    if (progress >= BAR_LEFT_CAP_FROM)
        add(&list, {strips.cap, BAR_LEFT_CAP, nullptr});
    if (progress >= BAR_RIGHT_CAP_FROM)
        add(&list, {strips.cap, BAR_RIGHT_CAP, nullptr});
    if (progress >= BAR_BODY_FROM) {
        SkinRect body = BAR_BODY_START;
        body.x2 = BAR_BODY_START.x2 + fill;
        add(&list, {strips.body, body, nullptr});
    }
    queueSprites(list, factor, ALPHA_SCALE);
}
