/* The graphics kit: screen, drawing queue, ROM font, vertical-sync flip */
#pragma once

#include "common/types.h"

/*
 * Drawing is queued: text and primitives queued between two queue executions
 * are drawn into the back buffer when the queue is executed, which the
 * program does right after the flip; what a pass queues is therefore shown by
 * the following flip. Colours are red, green, blue and alpha bytes with alpha
 * on the console's scale 0..128 (128 opaque): gkColour(r, g, b, a).
 * The screen is shown in a window or kept headless (TARNWICK_DISPLAY); the
 * last frame shown can be read back and saved as a picture.
 */

enum { GK_MODE_PAL = 3 };
enum { GK_NONINTERLACED = 0, GK_INTERLACED = 1 };
enum { GK_FRAME = 0, GK_FIELD = 1 };
enum { GK_PSM_CT32 = 0, GK_PSM_CT24 = 1 };
enum { GK_QUEUE_PERSISTENT = 0, GK_QUEUE_ONESHOT = 1 };
enum { GK_FONT_ROM = 3 };
enum { GK_ALIGN_LEFT = 0, GK_ALIGN_CENTRE = 1, GK_ALIGN_RIGHT = 2 };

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
    void *impl;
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

/* DMA controller and channel set-up. */
s32 gkDmaInitController(s32 opt1, s32 opt2, s32 opt3, s32 opt4, s32 opt5, s32 fastWaitMask);
s32 gkDmaInitChannel(s32 channel);

/* The PAL screen (the only mode): 640x512, interlaced, field mode,
 * double-buffered, persistent queue in use, primitive alpha off; 32-bit frame
 * buffers and Z-buffering on until the caller changes them before
 * gkInitScreen. */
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
