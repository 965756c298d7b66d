/* Skin loading: the pictures' table, the three pixel converters and loadSkin */
#include "ee/ui/skin.h"

#include "ee/ui/skin_assets.h"

/*
 * How a stored picture becomes a texture:
 * - SKIN_LOAD_RGBA: stored with 32 bits, converted in place (alpha halved,
 *   red and blue exchanged); 42 of the 50 pictures.
 * - SKIN_LOAD_EXPAND: stored with 24 bits, expanded into its own 32-bit
 *   buffer with alpha 128 (the side panel and the six bar strips), so that
 *   it draws as an opaque texture.
 * - SKIN_LOAD_BACKGROUND: the 24-bit background, red and blue exchanged in
 *   place; it is copied into the frame buffer as it is.
 */
enum SkinLoad { SKIN_LOAD_RGBA, SKIN_LOAD_EXPAND, SKIN_LOAD_BACKGROUND };

struct SkinAsset {
    u8 *stored;     /* the embedded pixel block */
    u16 width;
    u16 height;
    SkinLoad load;
    u8 *expanded;   /* SKIN_LOAD_EXPAND: the 32-bit buffer */
};

alignas(SKIN_PIXEL_ALIGN) u8 skinPanelPixels[SKIN_PANEL_WIDTH * SKIN_PANEL_HEIGHT * SKIN_RGBA_BYTES];
SkinStripBuffer skinStripPixels[SKIN_STRIP_COUNT];
SkinTexture skinTextures[SKIN_PICTURE_COUNT + 1];

#define RGBA(asset, w, h) {asset, w, h, SKIN_LOAD_RGBA, nullptr}
#define STRIP(asset, n) \
    {asset, SKIN_STRIP_WIDTH, SKIN_STRIP_HEIGHT, SKIN_LOAD_EXPAND, skinStripPixels[(n) - SKIN_FIRST_STRIP].pixels}

/* Indexed by picture number; the sizes are the sizes the drawers place. */
static constexpr SkinAsset SKIN_ASSETS[SKIN_PICTURE_COUNT + 1] = {
    {},
    {skinAsset01, SKIN_SCREEN_WIDTH, SKIN_SCREEN_HEIGHT, SKIN_LOAD_BACKGROUND, nullptr},
    RGBA(skinAsset02, 336, 68),
    RGBA(skinAsset03, 131, 54),
    RGBA(skinAsset04, 109, 50),
    RGBA(skinAsset05, 167, 154),
    RGBA(skinAsset06, 229, 157),
    RGBA(skinAsset07, 507, 22),
    RGBA(skinAsset08, 149, 36),
    RGBA(skinAsset09, 153, 24),
    {skinAsset10, SKIN_PANEL_WIDTH, SKIN_PANEL_HEIGHT, SKIN_LOAD_EXPAND, skinPanelPixels},
    RGBA(skinAsset11, 484, 85),
    RGBA(skinAsset12, 185, 20),
    RGBA(skinAsset13, 110, 12),
    RGBA(skinAsset14, 129, 13),
    RGBA(skinAsset15, 41, 15),
    RGBA(skinAsset16, 60, 17),
    RGBA(skinAsset17, 183, 16),
    RGBA(skinAsset18, 192, 16),
    RGBA(skinAsset19, 429, 311),
    RGBA(skinAsset20, 237, 135),
    RGBA(skinAsset21, 288, 18),
    RGBA(skinAsset22, 51, 16),
    RGBA(skinAsset23, 64, 16),
    RGBA(skinAsset24, 65, 16),
    RGBA(skinAsset25, 65, 16),
    RGBA(skinAsset26, 77, 16),
    RGBA(skinAsset27, 51, 23),
    RGBA(skinAsset28, 46, 23),
    RGBA(skinAsset29, 388, 69),
    RGBA(skinAsset30, 326, 18),
    RGBA(skinAsset31, 285, 17),
    RGBA(skinAsset32, 308, 17),
    RGBA(skinAsset33, 368, 41),
    STRIP(skinAsset34, SKIN_RED_CAP),
    STRIP(skinAsset35, SKIN_RED_BODY),
    STRIP(skinAsset36, SKIN_GREEN_CAP),
    STRIP(skinAsset37, SKIN_GREEN_BODY),
    STRIP(skinAsset38, SKIN_GREY_CAP),
    STRIP(skinAsset39, SKIN_GREY_BODY),
    RGBA(skinAsset40, 360, 82),
    RGBA(skinAsset41, 344, 35),
    RGBA(skinAsset42, 331, 35),
    RGBA(skinAsset43, 48, 22),
    RGBA(skinAsset44, 53, 51),
    RGBA(skinAsset45, 405, 72),
    RGBA(skinAsset46, 163, 150),
    RGBA(skinAsset47, 188, 22),
    RGBA(skinAsset48, 200, 120),
    RGBA(skinAsset49, 200, 120),
    RGBA(skinAsset50, 388, 286),
};

#undef RGBA
#undef STRIP

/* The three highlight bars are drawn squeezed: they alone are filtered. */
static constexpr bool isBilinear(u32 picture)
{
    return picture == SKIN_SELECTION_BAR || picture == SKIN_ANSWER_HIGHLIGHT ||
           picture == SKIN_SLOT_HIGHLIGHT;
}

static constexpr u32 storedBytes(const SkinAsset &asset)
{
    u32 bytesPerPixel = asset.load == SKIN_LOAD_RGBA ? SKIN_RGBA_BYTES : SKIN_RGB_BYTES;
    return (u32)asset.width * asset.height * bytesPerPixel;
}

static constexpr u32 storedTotal()
{
    u32 total = 0;
    for (u32 picture = 1; picture <= SKIN_PICTURE_COUNT; ++picture)
        total += storedBytes(SKIN_ASSETS[picture]);
    return total;
}

/* The embedded pixel blocks of all 50 pictures together. */
#define SKIN_STORED_BYTES 4243254u
static_assert(storedTotal() == SKIN_STORED_BYTES);

void halveAlpha(u32 width, u32 height, u8 *pixels)
{
    u32 count = width * height;
    for (u32 i = 0; i < count; ++i) {
        u8 *alpha = pixels + i * SKIN_RGBA_BYTES + 3;
        *alpha = (u8)((*alpha + 1) >> 1);
    }
}

void expandRgbToRgba(u32 width, u32 height, const u8 *source, u8 *destination)
{
    u32 count = width * height;
    for (u32 i = 0; i < count; ++i) {
        const u8 *from = source + i * SKIN_RGB_BYTES;
        u8 *to = destination + i * SKIN_RGBA_BYTES;
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = SKIN_ALPHA_OPAQUE;
    }
}

void swapRedBlue(u32 width, u32 height, u32 bytesPerPixel, u8 *pixels)
{
    u32 count = width * height;
    for (u32 i = 0; i < count; ++i) {
        u8 *pixel = pixels + i * bytesPerPixel;
        u8 first = pixel[0];
        pixel[0] = pixel[2];
        pixel[2] = first;
    }
}

s32 loadSkin(void)
{
    for (u32 picture = 1; picture <= SKIN_PICTURE_COUNT; ++picture) {
        const SkinAsset &asset = SKIN_ASSETS[picture];
        SkinTexture &texture = skinTextures[picture];
        u8 *pixels = asset.stored;
        u8 psm = GK_PSM_CT32;
        switch (asset.load) {
        case SKIN_LOAD_BACKGROUND:
            swapRedBlue(asset.width, asset.height, SKIN_RGB_BYTES, pixels);
            psm = GK_PSM_CT24;
            break;
        case SKIN_LOAD_RGBA:
            halveAlpha(asset.width, asset.height, pixels);
            swapRedBlue(asset.width, asset.height, SKIN_RGBA_BYTES, pixels);
            break;
        case SKIN_LOAD_EXPAND:
            expandRgbToRgba(asset.width, asset.height, pixels, asset.expanded);
            pixels = asset.expanded;
            swapRedBlue(asset.width, asset.height, SKIN_RGBA_BYTES, pixels);
            break;
        }
        texture.width = asset.width;
        texture.height = asset.height;
        texture.psm = psm;
        texture.pixels = pixels;
        texture.filter = isBilinear(picture) ? GK_FILTER_LINEAR : GK_FILTER_NEAREST;
    }
    return 1;
}
