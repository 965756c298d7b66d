// The graphics kit, as the programs call it.
#include "platform/ee/ee_graphics.h"

#include "platform/console/display.h"
#include "platform/console/power.h"

// Every kit call except gkTextureSize and gkTextureSetBufferWidth first passes eeCheckpoint, so a
// switched-off program stops there before it touches the display.
s32 gkDmaInitController(s32 opt1, s32 opt2, s32 opt3, s32 opt4, s32 opt5, s32 fastWaitMask)
{
    twk::eeCheckpoint();
    // The five controller options are passed as one array, in order opt1 to opt5.
    const s32 options[5] = {opt1, opt2, opt3, opt4, opt5};
    return twk::kitDmaInitController(options, fastWaitMask);
}

s32 gkDmaInitChannel(s32 channel)
{
    twk::eeCheckpoint();
    return twk::kitDmaInitChannel(channel);
}

GkGlobal *gkInitGlobal(s32 mode, u32 oneShotQueueSize, u32 persistentQueueSize)
{
    twk::eeCheckpoint();
    return twk::kitInitGlobal(mode, oneShotQueueSize, persistentQueueSize);
}

void gkInitScreen(GkGlobal *global)
{
    twk::eeCheckpoint();
    twk::kitInitScreen(global);
}

void gkSetQueueMode(GkGlobal *global, s32 queueMode)
{
    twk::eeCheckpoint();
    twk::kitSetQueueMode(global, queueMode);
}

void gkSetPrimAlpha(GkGlobal *global, s32 enable)
{
    twk::eeCheckpoint();
    twk::kitSetPrimAlpha(global, enable);
}

void gkVramClear(GkGlobal *global)
{
    twk::eeCheckpoint();
    twk::kitVramClear(global);
}

GkFont *gkFontInit(s32 type, const char *path)
{
    twk::eeCheckpoint();
    return twk::kitFontInit(type, path);
}

s32 gkFontUpload(GkGlobal *global, GkFont *font)
{
    twk::eeCheckpoint();
    return twk::kitFontUpload(global, font);
}

void gkFontPrintScaled(GkGlobal *global, GkFont *font, float x, float y, s32 z, float scale,
                       GkColour colour, const char *text)
{
    twk::eeCheckpoint();
    twk::kitFontPrintScaled(global, font, x, y, z, scale, colour, text);
}

void gkClear(GkGlobal *global, GkColour colour)
{
    twk::eeCheckpoint();
    twk::kitClear(global, colour);
}

void gkSyncFlip(GkGlobal *global)
{
    twk::eeCheckpoint();
    twk::kitSyncFlip(global);
}

void gkQueueExecute(GkGlobal *global)
{
    twk::eeCheckpoint();
    twk::kitQueueExecute(global);
}

// No eeCheckpoint here: only the size is computed, so this call never stops a switched-off
// program.
u32 gkTextureSize(u32 width, u32 height, s32 psm)
{
    return twk::kitTextureSize(width, height, psm);
}

// A null record is ignored. Widths round up to units of 64 pixels: a width of 100 gives 2, and 64
// gives 1.
void gkTextureSetBufferWidth(GkTexture *texture)
{
    if (texture)
        texture->bufferWidth = twk::kitBufferWidth(texture->width);
}

u32 gkVramAlloc(GkGlobal *global, u32 size, s32 kind)
{
    twk::eeCheckpoint();
    return twk::kitVramAlloc(global, size, kind);
}

void gkTextureUpload(GkGlobal *global, const GkTexture *texture)
{
    twk::eeCheckpoint();
    twk::kitTextureUpload(global, texture);
}

void gkPrimSpriteTexture(GkGlobal *global, const GkTexture *texture, float x1, float y1, s32 z1,
                         float u1, float v1, float x2, float y2, s32 z2, float u2, float v2,
                         GkColour colour)
{
    twk::eeCheckpoint();
    // The ten sprite coordinates are passed as one braced aggregate in the order x1, y1, z1, u1,
    // v1, x2, y2, z2, u2, v2.
    twk::kitSpriteTexture(global, texture, {x1, y1, z1, u1, v1, x2, y2, z2, u2, v2}, colour);
}

void gkSetPrimBlend(GkGlobal *global, u64 alphaRegister, u8 perPixel)
{
    twk::eeCheckpoint();
    twk::kitSetPrimBlend(global, alphaRegister, perPixel);
}

void gkSetAlphaTest(GkGlobal *global, s32 test)
{
    twk::eeCheckpoint();
    twk::kitSetAlphaTest(global, test);
}
