/* The skin: the 50 pictures of the menus, their texture records and their loading */
#pragma once

#include "common/types.h"
#include "ee/ui/skin_assets.h"
#include "platform/ee/ee_graphics.h"

/*
 * Every screen is made of these pictures, named by number in the order that
 * loadSkin prepares them. They are embedded as the pixel blocks of true-colour
 * TGA files (rows top first): 32-bit pictures as B, G, R, A with alpha 0..255,
 * 24-bit ones as B, G, R. loadSkin converts them once, in place where the
 * pixel keeps its size, into the graphics processor's order R, G, B(, A) with
 * alpha on its scale 0..128; the side panel and the bar strips grow from 24
 * to 32 bits into buffers of their own. The background stays 24-bit: it is
 * copied straight into the frame buffer, never drawn as a texture.
 */
enum SkinPicture {
    SKIN_BACKGROUND = 1,
    SKIN_SLOT_TITLE = 2,
    SKIN_SLOT1_LABEL = 3,
    SKIN_SLOT2_LABEL = 4,
    SKIN_PS2_CARD = 5,
    SKIN_QUESTION_MARK = 6,
    SKIN_SELECTION_BAR = 7,
    SKIN_ANSWER_HIGHLIGHT = 8,
    SKIN_SLOT_HIGHLIGHT = 9,
    SKIN_SIDE_PANEL = 10,
    SKIN_BANNER = 11,
    SKIN_PS2_HEADING = 12,
    SKIN_FORMAT_LABEL = 13,
    SKIN_UNFORMAT_LABEL = 14,
    SKIN_FULL_FORMAT_LABEL = 15,
    SKIN_QUICK_FORMAT_LABEL = 16,
    SKIN_MAKE_IMAGE_LABEL = 17,
    SKIN_WRITE_IMAGE_LABEL = 18,
    SKIN_DIALOG_PANEL = 19,
    SKIN_WARNING = 20,
    SKIN_SIZE_PROMPT = 21,
    SKIN_SIZE_8MB = 22,
    SKIN_SIZE_16MB = 23,
    SKIN_SIZE_32MB = 24,
    SKIN_SIZE_64MB = 25,
    SKIN_SIZE_128MB = 26,
    SKIN_YES = 27,
    SKIN_NO = 28,
    SKIN_FORMAT_QUESTION = 29,
    SKIN_KEEP_CARD_TEXT = 30,
    SKIN_SUCCESS_TEXT = 31,
    SKIN_FAILURE_TEXT = 32,
    SKIN_BAR_FRAME = 33,
    SKIN_RED_CAP = 34,
    SKIN_RED_BODY = 35,
    SKIN_GREEN_CAP = 36,
    SKIN_GREEN_BODY = 37,
    SKIN_GREY_CAP = 38,
    SKIN_GREY_BODY = 39,
    SKIN_UNFORMAT_QUESTION = 40,
    SKIN_IMAGE_WRITE_PROMPT = 41,
    SKIN_IMAGE_READ_PROMPT = 42,
    SKIN_USB_ICON = 43,
    SKIN_HDD_ICON = 44,
    SKIN_IMAGE_READ_QUESTION = 45,
    SKIN_PSX_CARD = 46,
    SKIN_PSX_HEADING = 47,
    SKIN_CHECK_MARK = 48,
    SKIN_CROSS = 49,
    SKIN_THANKS_TEXT = 50,
};

#define SKIN_FIRST_STRIP SKIN_RED_CAP
#define SKIN_STRIP_COUNT (SKIN_GREY_BODY - SKIN_FIRST_STRIP + 1)

/* The alpha of an opaque texel on the graphics processor's scale. */
#define SKIN_ALPHA_OPAQUE 128

/* Every pixel buffer starts here: uploads read pixels in 16-byte units. */
#define SKIN_PIXEL_ALIGN 16

typedef GkTexture SkinTexture;

/* One record per picture, indexed by picture number (entry 0 is unused). */
extern SkinTexture skinTextures[SKIN_PICTURE_COUNT + 1];
/* The 32-bit forms of the side panel and of the six bar strips, each buffer
 * on a boundary of its own. */
struct alignas(SKIN_PIXEL_ALIGN) SkinStripBuffer {
    u8 pixels[SKIN_STRIP_WIDTH * SKIN_STRIP_HEIGHT * SKIN_RGBA_BYTES];
};
alignas(SKIN_PIXEL_ALIGN) extern u8 skinPanelPixels[SKIN_PANEL_WIDTH * SKIN_PANEL_HEIGHT * SKIN_RGBA_BYTES];
extern SkinStripBuffer skinStripPixels[SKIN_STRIP_COUNT];

/* Converts every picture and fills its record; runs once per run (a second
 * run would halve the alphas again). Always 1. */
s32 loadSkin(void);
/* Each pixel's fourth byte a becomes (a + 1) >> 1: 0..255 to 0..128. */
void halveAlpha(u32 width, u32 height, u8 *pixels);
/* Copies 3-byte pixels into 4-byte ones with alpha 128; no overlap. */
void expandRgbToRgba(u32 width, u32 height, const u8 *source, u8 *destination);
/* Exchanges bytes 0 and 2 of each pixel, stepping bytesPerPixel bytes. */
void swapRedBlue(u32 width, u32 height, u32 bytesPerPixel, u8 *pixels);
