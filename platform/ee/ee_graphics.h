/* The graphics kit: screen, drawing queue, ROM font, vertical-sync flip */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Drawing is queued: text and primitives queued between two queue executions
 * are drawn into the back buffer when the queue is executed, which the
 * program does right after the flip; what a pass queues is therefore shown by
 * the following flip. Colours are red, green, blue and alpha bytes with alpha
 * on the console's scale 0..128 (128 opaque): gkColour(r, g, b, a).
 * The screen is shown in a window or kept headless (TARNWICK_DISPLAY); the
 * last frame shown can be read back and saved as a picture.
 *
 * Video memory is 4 MiB. A buffer in it (frame buffer or texture) is a block
 * of rows, row after row from its address, each row bufferWidth x 64 pixels
 * of one 32-bit word: the bytes red, green, blue, alpha. 24-bit buffers use
 * the same words and leave the alpha byte alone.
 *
 * Pixel rules of textured sprites:
 * - Coverage. Pixel (px, py) is the square [px, px + 1) x [py, py + 1); a
 *   sprite (x1, y1)-(x2, y2) draws it when the pixel's centre
 *   (px + 0.5, py + 0.5) lies in [x1, x2) x [y1, y2). A w x h picture drawn
 *   at (x, y)-(x + w, y + h) therefore covers exactly w x h pixels.
 * - Texture coordinates. Texel (i, j) is the square [i, i + 1) x [j, j + 1)
 *   of the window's space, its centre at (i + 0.5, j + 0.5). The window
 *   (u1, v1)-(u2, v2) is stretched over the rectangle: the pixel centre at x
 *   samples u = u1 + (x - x1) x (u2 - u1) / (x2 - x1), likewise v. Drawn one
 *   to one, every pixel samples a texel centre. Coordinates are kept to
 *   1/256 texel (truncated).
 * - Filtering. Nearest takes the texel that contains (u, v). Bilinear blends
 *   the four texels whose centres surround (u, v), with weights in 1/256 from
 *   the distances, for every channel and alpha; the result is rounded to the
 *   nearest value. Texels outside the picture's width and height are clamped
 *   to its edge (both filters). A 24-bit texture's texels have alpha 128.
 *   A texture that does not lie wholly inside video memory draws nothing.
 * - Modulate. A channel of the texel becomes min(255, texel x colour / 128)
 *   (integer, truncated), so 0x80 in the sprite's colour shows the picture's
 *   own colours; the alpha becomes min(255, texel alpha x a / 128).
 * - Alpha test. Off: every covered pixel is drawn. On (as the screen set-up
 *   leaves it): a pixel whose alpha from the modulation is 0 leaves the frame
 *   as it was.
 * - Blending, with primitive alpha on (gkSetPrimAlpha): the GS alpha register
 *   value gives (A - B) x C / 128 + D per colour channel, where A, B and D
 *   (bits 0-1, 2-3, 6-7) each choose 0 Cs (the sprite), 1 Cd (the frame), 2
 *   zero, and C (bits 4-5) chooses 0 As (the sprite's alpha), 1 Ad (the
 *   frame's alpha; 128 for a 24-bit frame), 2 the fixed value in bits 32-39.
 *   The product is divided by 128 rounding down (an arithmetic shift by 7).
 *   With the per-pixel flag set, only pixels whose As has bit 7 set (128 and
 *   more) are blended; the others take Cs. The result is clamped to 0..255
 *   (colour clamp). With primitive alpha off the sprite's colour replaces the
 *   frame's. A 32-bit frame receives As in its alpha byte.
 * - Depth. Z-buffering is off on this screen: the depth is kept but every
 *   pixel passes.
 *
 * Texture uploads are queued in the drawing queue like drawing: the pixels
 * are read from main memory and copied into video memory when the queue is
 * executed, in queue order. A sprite samples what video memory holds at its
 * texture's address when it is drawn, so an upload queued after a sprite
 * does not change that sprite, and one queued before it does.
 */

enum { GK_MODE_PAL = 3 };
/* The PAL screen's pixels. */
#define GK_SCREEN_WIDTH 640
#define GK_SCREEN_HEIGHT 512
enum { GK_NONINTERLACED = 0, GK_INTERLACED = 1 };
enum { GK_FRAME = 0, GK_FIELD = 1 };
enum { GK_PSM_CT32 = 0, GK_PSM_CT24 = 1 };
enum { GK_QUEUE_PERSISTENT = 0, GK_QUEUE_ONESHOT = 1 };
enum { GK_FONT_ROM = 3 };
enum { GK_ALIGN_LEFT = 0, GK_ALIGN_CENTRE = 1, GK_ALIGN_RIGHT = 2 };

enum { GK_FILTER_NEAREST = 0, GK_FILTER_LINEAR = 1 };
enum { GK_ALLOC_FRAMEBUFFER = 0, GK_ALLOC_TEXTURE = 1 };
enum { GK_ATEST_OFF = 0, GK_ATEST_ON = 1 };
enum { GK_BUFFER_WIDTH_UNIT = 64 }; /* pixels in a unit of buffer width */
enum { GK_VRAM_ALLOC_ERROR = 0 };   /* no video memory: address 0 is a frame buffer's */

typedef u64 GkColour;
constexpr GkColour gkColour(u8 r, u8 g, u8 b, u8 a)
{
    return (GkColour)r | ((GkColour)g << 8) | ((GkColour)b << 16) | ((GkColour)a << 24);
}

struct GkGlobal {
    s32 mode;
    s32 width;
    s32 height;
    s32 interlaced;
    s32 field;
    s32 doubleBuffering;
    s32 psm;          /* frame-buffer pixel format */
    s32 zBuffering;   /* 0 off */
    s32 primAAEnable;
    s32 primAlphaEnable;
    s32 queueMode;
    u32 oneShotQueueSize;
    u32 persistentQueueSize;
    u32 vramPointer;  /* next free byte of video memory */
    /* The frame buffers: screenBuffer[activeBuffer] receives the queue when
     * it is executed now and holds the frame drawn last, which the next flip
     * shows; screenBuffer[primContext] is the buffer the next flip makes the
     * drawing target, the one a frame being queued now is drawn into. Each
     * flip toggles both (single-buffered, both stay 0). */
    u32 screenBuffer[2];
    s32 activeBuffer;
    s32 primContext;
    u64 primBlend;    /* GS alpha register value, GK_BLEND_SPRITE_OVER at set-up */
    u8 primBlendPerPixel;
    s32 alphaTest;    /* GK_ATEST_ON at set-up */
    void *impl;
};

/* The GS alpha register: blend = (A - B) x C / 128 + D, see the pixel rules. */
enum { GK_BLEND_CS = 0, GK_BLEND_CD = 1, GK_BLEND_ZERO = 2 };
enum { GK_BLEND_AS = 0, GK_BLEND_AD = 1, GK_BLEND_FIX = 2 };
constexpr u64 gkBlend(u32 a, u32 b, u32 c, u32 d, u8 fix)
{
    return (u64)a | ((u64)b << 2) | ((u64)c << 4) | ((u64)d << 6) | ((u64)fix << 32);
}
/* (Cs - Cd) x As / 128 + Cd: the sprite over the frame by the sprite's alpha. */
constexpr u64 GK_BLEND_SPRITE_OVER = gkBlend(GK_BLEND_CS, GK_BLEND_CD, GK_BLEND_AS, GK_BLEND_CD, 0);
/* (Cd - Cs) x As / 128 + Cs: the frame over the sprite by the sprite's alpha. */
constexpr u64 GK_BLEND_FRAME_OVER = gkBlend(GK_BLEND_CD, GK_BLEND_CS, GK_BLEND_AS, GK_BLEND_CS, 0);
static_assert(GK_BLEND_SPRITE_OVER == 0x44 && GK_BLEND_FRAME_OVER == 0x01);

/* A texture: a picture in main memory and its place in video memory. The
 * colour-table members are for indexed pictures, which are not drawn here;
 * they stay zero. */
struct GkTexture {
    u32 width;        /* pixels */
    u32 height;
    u8 psm;           /* GK_PSM_CT32 (red, green, blue, alpha 0..128) or
                         GK_PSM_CT24 (red, green, blue) */
    u32 bufferWidth;  /* units of 64 pixels, gkTextureSetBufferWidth */
    void *pixels;     /* width x height pixels, rows top first, 16-byte aligned */
    u32 vramAddress;
    u32 filter;       /* GK_FILTER_NEAREST or GK_FILTER_LINEAR */
    u8 clutPsm;
    void *clut;
    u32 clutVramAddress;
};

struct GkFont {
    s32 type;
    s32 align;
    float spacing;    /* character-spacing factor: 0.35 sets the text at the
                         typeface's own pitch, 0.7 at twice that */
    s32 uploaded;     /* in video memory */
    u32 vramAddress;
    void *impl;
};

/* DMA controller and channel set-up. An option of the controller at
 * GK_DMA_OPTION_DEFAULT keeps the controller's default; the fast-wait mask has
 * a bit for each channel (1 << channel) that waits the fast way. */
enum { GK_DMA_OPTION_DEFAULT = 0 };
enum {
    GK_DMA_CHANNEL_VIF1 = 1,
    GK_DMA_CHANNEL_GIF = 2,
    GK_DMA_CHANNEL_FROM_SPR = 8, /* from the scratchpad */
    GK_DMA_CHANNEL_TO_SPR = 9,   /* to the scratchpad */
};
s32 gkDmaInitController(s32 opt1, s32 opt2, s32 opt3, s32 opt4, s32 opt5, s32 fastWaitMask);
s32 gkDmaInitChannel(s32 channel);

/* The PAL screen (the only mode): GK_SCREEN_WIDTH x GK_SCREEN_HEIGHT,
 * interlaced, field mode, double-buffered, persistent queue in use, primitive
 * alpha off; 32-bit frame buffers and Z-buffering on until the caller changes
 * them before gkInitScreen. */
GkGlobal *gkInitGlobal(s32 mode, u32 oneShotQueueSize, u32 persistentQueueSize);
/* Sets the display up and allocates the frame buffers from the settings. */
void gkInitScreen(GkGlobal *global);
void gkSetQueueMode(GkGlobal *global, s32 queueMode);
void gkSetPrimAlpha(GkGlobal *global, s32 enable);
/* Forgets every video-memory allocation behind the frame buffers. */
void gkVramClear(GkGlobal *global);

/* The ROM font "FONTM" (type GK_FONT_ROM, no path). */
GkFont *gkFontInit(s32 type, const char *path);
s32 gkFontUpload(GkGlobal *global, GkFont *font);
/* Queues text; '\n' starts a new line. (x, y) is the top-left corner of the
 * text (of each line's start, middle or end as the font's alignment says); at
 * scale 1 a line is 26 pixels high. The colour multiplies the white glyphs
 * (0x80 keeps a channel at full strength) and its alpha their coverage. A font
 * not uploaded draws nothing. */
void gkFontPrintScaled(GkGlobal *global, GkFont *font, float x, float y, s32 z, float scale,
                       GkColour colour, const char *text);

/* Queues a clear of the whole screen: it paints the colour whatever its alpha
 * and the primitive-alpha setting, so colour 0 clears to black. */
void gkClear(GkGlobal *global, GkColour colour);
/* Waits for the vertical sync (50 a second in PAL) and shows the back buffer. */
void gkSyncFlip(GkGlobal *global);
/* Draws the queue into the back buffer; a one-shot queue is then emptied. */
void gkQueueExecute(GkGlobal *global);

/* Bytes of video memory a texture takes: width and height each rounded up to
 * a multiple of 64, 4 bytes a pixel (32-bit and 24-bit alike). */
u32 gkTextureSize(u32 width, u32 height, s32 psm);
/* Sets the record's buffer width from its width: units of 64 pixels,
 * rounded up, at least 1. */
void gkTextureSetBufferWidth(GkTexture *texture);
/* Takes size bytes from the allocator behind the frame buffers (textures
 * 256-byte aligned, frame buffers on 8 KiB pages). GK_VRAM_ALLOC_ERROR when
 * they do not fit; gkVramClear rewinds it. */
u32 gkVramAlloc(GkGlobal *global, u32 size, s32 kind);
/* Queues the upload of the record's pixels (width, height, format) to its
 * video-memory address and buffer width, as the record says now; the pixels
 * are read when the queue is executed. An upload to a frame buffer's address
 * with buffer width 10 replaces that frame's pixels. */
void gkTextureUpload(GkGlobal *global, const GkTexture *texture);
/* Queues a textured sprite: the rectangle (x1, y1)-(x2, y2) with the texture
 * window (u1, v1)-(u2, v2) in texels, depths z1 and z2, and colour
 * modulating the texels (gkColour; 0x80 neutral). The texture's address,
 * size, format, buffer width and filter are taken as the record says now. */
void gkPrimSpriteTexture(GkGlobal *global, const GkTexture *texture, float x1, float y1, s32 z1,
                         float u1, float v1, float x2, float y2, s32 z2, float u2, float v2,
                         GkColour colour);
/* The blending of the primitives queued from now on: a GS alpha register
 * value (GK_BLEND_SPRITE_OVER...) and the per-pixel blend flag. */
void gkSetPrimBlend(GkGlobal *global, u64 alphaRegister, u8 perPixel);
/* The alpha test of the primitives queued from now on: GK_ATEST_OFF or
 * GK_ATEST_ON (the screen set-up's test: alpha 0 draws nothing). */
void gkSetAlphaTest(GkGlobal *global, s32 test);

} /* extern "C" */
