/* Skin loading: where each picture's bytes are, the three pixel converters and loadSkin */
#include "ee/ui/skin.h"

#include "ee/ui/skin_assets.h"

/* Where each picture's bytes are: its embedded pixel block and, for
 * SKIN_LOAD_EXPAND, the 32-bit buffer it grows into. */
struct SkinAsset {
    u8 *stored;
    // Null for pictures converted in place; for expanding ones, the destination that loadSkin then
    // points the texture at.
    u8 *expanded;
};

// 346 * 512 * 4 = 708608 bytes, the 32-bit form of picture 10.
alignas(SKIN_PIXEL_ALIGN) u8 skinPanelPixels[SKIN_PANEL_WIDTH * SKIN_PANEL_HEIGHT * SKIN_RGBA_BYTES];
// Six buffers for pictures 34 to 39; each holds 1 * 17 * 4 = 68 bytes and, through its 16-byte
// alignment, takes 80.
SkinStripBuffer skinStripPixels[SKIN_STRIP_COUNT];
// Entry 0 stays zeroed, so a picture number indexes the table directly.
SkinTexture skinTextures[SKIN_PICTURE_COUNT + 1];

// Maps a picture number to its strip buffer, e.g. SKIN_GREEN_CAP (36) gives skinStripPixels[36 -
// 34], index 2.
#define STRIP(asset, n) {asset, skinStripPixels[(n) - SKIN_FIRST_STRIP].pixels}

/* Indexed by picture number, as SKIN_STORED_PICTURES (skin_assets.h). */
static constexpr SkinAsset SKIN_ASSETS[SKIN_PICTURE_COUNT + 1] = {
    {},
    {skinAsset01, nullptr},
    {skinAsset02, nullptr},
    {skinAsset03, nullptr},
    {skinAsset04, nullptr},
    {skinAsset05, nullptr},
    {skinAsset06, nullptr},
    {skinAsset07, nullptr},
    {skinAsset08, nullptr},
    {skinAsset09, nullptr},
    {skinAsset10, skinPanelPixels},
    {skinAsset11, nullptr},
    {skinAsset12, nullptr},
    {skinAsset13, nullptr},
    {skinAsset14, nullptr},
    {skinAsset15, nullptr},
    {skinAsset16, nullptr},
    {skinAsset17, nullptr},
    {skinAsset18, nullptr},
    {skinAsset19, nullptr},
    {skinAsset20, nullptr},
    {skinAsset21, nullptr},
    {skinAsset22, nullptr},
    {skinAsset23, nullptr},
    {skinAsset24, nullptr},
    {skinAsset25, nullptr},
    {skinAsset26, nullptr},
    {skinAsset27, nullptr},
    {skinAsset28, nullptr},
    {skinAsset29, nullptr},
    {skinAsset30, nullptr},
    {skinAsset31, nullptr},
    {skinAsset32, nullptr},
    {skinAsset33, nullptr},
    STRIP(skinAsset34, SKIN_RED_CAP),
    STRIP(skinAsset35, SKIN_RED_BODY),
    STRIP(skinAsset36, SKIN_GREEN_CAP),
    STRIP(skinAsset37, SKIN_GREEN_BODY),
    STRIP(skinAsset38, SKIN_GREY_CAP),
    STRIP(skinAsset39, SKIN_GREY_BODY),
    {skinAsset40, nullptr},
    {skinAsset41, nullptr},
    {skinAsset42, nullptr},
    {skinAsset43, nullptr},
    {skinAsset44, nullptr},
    {skinAsset45, nullptr},
    {skinAsset46, nullptr},
    {skinAsset47, nullptr},
    {skinAsset48, nullptr},
    {skinAsset49, nullptr},
    {skinAsset50, nullptr},
};

#undef STRIP

/* The three highlight bars are drawn squeezed: they alone are filtered. */
static constexpr bool isBilinear(u32 picture)
{
    // These three are all SKIN_LOAD_RGBA pictures and get GK_FILTER_LINEAR in loadSkin; every
    // other picture gets GK_FILTER_NEAREST.
    return picture == SKIN_SELECTION_BAR || picture == SKIN_ANSWER_HIGHLIGHT ||
           picture == SKIN_SLOT_HIGHLIGHT;
}

/* Exactly the pictures that expand have a buffer to expand into. */
static constexpr bool expandedWhereNeeded()
{
    // Starting at 1 skips the empty entry 0 of both tables.
    for (u32 picture = 1; picture <= SKIN_PICTURE_COUNT; ++picture) {
        bool expands = SKIN_STORED_PICTURES[picture].load == SKIN_LOAD_EXPAND;
        // This fails when an expanding picture has no buffer, or when a buffer is given to a
        // picture that converts in place; the static_assert then stops the build.
        if (expands != (SKIN_ASSETS[picture].expanded != nullptr))
            return false;
    }
    return true;
}
static_assert(expandedWhereNeeded());

static constexpr u32 storedTotal()
{
    u32 total = 0;
    // Each picture adds width * height * depth, e.g. #2 adds 336 * 68 * 4 = 91392 bytes.
    for (u32 picture = 1; picture <= SKIN_PICTURE_COUNT; ++picture)
        total += skinStoredBytes(SKIN_STORED_PICTURES[picture]);
    return total;
}

/* The embedded pixel blocks of all 50 pictures together. */
#define SKIN_STORED_BYTES 4243254u
// Any change to a size or load kind in SKIN_STORED_PICTURES must be matched here, or the build
// fails.
static_assert(storedTotal() == SKIN_STORED_BYTES);

void halveAlpha(u32 width, u32 height, u8 *pixels)
{
    u32 count = width * height;
    for (u32 i = 0; i < count; ++i) {
        // Alpha is byte 3 of each 4-byte pixel; the rounding maps 255 to 128, 128 to 64, 1 to 1
        // and 0 to 0.
        u8 *alpha = pixels + i * SKIN_RGBA_BYTES + 3;
        *alpha = (u8)((*alpha + 1) >> 1);
    }
}

void expandRgbToRgba(u32 width, u32 height, const u8 *source, u8 *destination)
{
    u32 count = width * height;
    for (u32 i = 0; i < count; ++i) {
        // The source steps 3 bytes and the destination 4, so pixel 2 reads bytes 6 to 8 and writes
        // bytes 8 to 11.
        const u8 *from = source + i * SKIN_RGB_BYTES;
        u8 *to = destination + i * SKIN_RGBA_BYTES;
        // The B, G, R order is kept here; loadSkin swaps red and blue afterwards in the 4-byte
        // buffer.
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
        // With 4-byte pixels the alpha at byte 3 is not moved, so this works after halveAlpha and
        // after expandRgbToRgba alike.
        u8 *pixel = pixels + i * bytesPerPixel;
        u8 first = pixel[0];
        pixel[0] = pixel[2];
        pixel[2] = first;
    }
}

s32 loadSkin(void)
{
    for (u32 picture = 1; picture <= SKIN_PICTURE_COUNT; ++picture) {
        const SkinStoredPicture &stored = SKIN_STORED_PICTURES[picture];
        const SkinAsset &asset = SKIN_ASSETS[picture];
        SkinTexture &texture = skinTextures[picture];
        u8 *pixels = asset.stored;
        // 32-bit is the default; only the background is set to 24-bit.
        u8 psm = GK_PSM_CT32;
        switch (stored.load) {
        case SKIN_LOAD_BACKGROUND:
            // The background is swapped as 3-byte pixels and keeps its stored buffer.
            swapRedBlue(stored.width, stored.height, SKIN_RGB_BYTES, pixels);
            psm = GK_PSM_CT24;
            break;
        case SKIN_LOAD_RGBA:
            halveAlpha(stored.width, stored.height, pixels);
            swapRedBlue(stored.width, stored.height, SKIN_RGBA_BYTES, pixels);
            break;
        case SKIN_LOAD_EXPAND:
            // The embedded block stays in B, G, R; the red/blue swap must run on the expanded
            // copy, stepping 4 bytes.
            expandRgbToRgba(stored.width, stored.height, pixels, asset.expanded);
            pixels = asset.expanded;
            swapRedBlue(stored.width, stored.height, SKIN_RGBA_BYTES, pixels);
            break;
        }
        texture.width = stored.width;
        texture.height = stored.height;
        texture.psm = psm;
        // For in-place kinds this is the embedded array itself, so the texture and the asset share
        // the same bytes.
        texture.pixels = pixels;
        texture.filter = isBilinear(picture) ? GK_FILTER_LINEAR : GK_FILTER_NEAREST;
    }
    return 1;
}
