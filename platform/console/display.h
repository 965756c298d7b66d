// The console's screen: video memory, graphics kit, vertical sync, window, read-back.
//
// Behind platform/ee/ee_graphics.h; not seen by the system's code. Tests use
// the hooks at the end to read the last frame shown back.
//
// Video memory is 4 MiB of bytes. A frame buffer holds its pixels row after
// row, one 32-bit word a pixel with the bytes red, green, blue, alpha (24-bit
// frame buffers keep the same words and leave the alpha byte alone, as the
// graphics processor does), starting on a page of 8 KiB. gkInitScreen places
// the frame buffers (two when double-buffered, then the Z buffer when
// Z-buffering is on) from address 0; every later allocation (the font,
// textures) follows them, 256-byte aligned, and gkVramClear goes back to just
// after them.
//
// Drawing: a clear paints every pixel of the frame; with primitive alpha on it
// is blended by the colour's alpha as the graphics processor does,
// d + ((s - d) x a >> 7) (128 paints the colour, 0 leaves the frame as it
// was), otherwise it replaces. Text is white glyph coverage modulated by the
// colour (0x80 keeps a channel at full strength: channel x c / 128, at most
// 255) and always blended by its coverage times the colour's alpha / 128, so
// its edges stay smooth. The font's atlas (one byte of coverage a texel) is
// read where it lies in video memory: what overwrites it shows in the text.
//
// Double buffering: the queue is drawn into the back buffer; a flip waits for
// the next vertical sync (50 a console second) and swaps the two, and the
// front buffer is what is shown. Single-buffered, everything is drawn into
// the one buffer that is shown. With ConsoleOptions.window the front buffer
// is shown in a window at every flip; closing the window switches the console
// off (power.h: status 0, or 2 when a card operation had to end first or its
// result was not shown yet).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/console/console.h"
#include "platform/console/display_font.h"
#include "platform/ee/ee_graphics.h"

namespace twk {

constexpr u32 VRAM_BYTES = 4u << 20;
constexpr u32 VRAM_PAGE_BYTES = 8192;
constexpr u32 VRAM_TEXTURE_ALIGN = 256;
constexpr int SCREEN_WIDTH = GK_SCREEN_WIDTH;
constexpr int SCREEN_HEIGHT = GK_SCREEN_HEIGHT;
constexpr int PAL_FIELDS_PER_SECOND = 50;
constexpr int RGB_BYTES = 3;

// The ROM font at scale 1: a line is this many pixels high. The character
// pitch is the typeface's own advance x scale x spacing / GK_FONT_SPACING_NATURAL:
// the spacing factor 0.35 sets the text as the typeface was designed, 0.7
// spreads it to twice the pitch.
constexpr float GK_FONT_SPACING_NATURAL = 0.35f;

void displayBoot(const ConsoleOptions &options);
void displayShutdown();
// The window is let go without being destroyed: no call goes to it any more,
// for a process that ends while a call on it may be under way.
void displayLeaveWindow();
// True when a window could be opened: the window system is reached (and let
// go again). False with *error ("no window can be opened: ...") otherwise.
bool displayWindowPossible(std::string *error);
// The card operations the program asks the card engine for, as its calls
// show them (platform/ee/ee_rpc.cpp): one is asked for; the engine's status
// says that it has ended. From the request until a frame drawn after that
// status has been shown in the window, the window's close ends the run with
// EXIT_OPERATION_NOT_REPORTED (power.h), whether the operation still runs or
// has ended unseen (its end met only after a long host call, a failure never
// shown); after a failed one, shown or not, it does too: no failed operation
// ends in status 0.
void displayOperationRequested();
void displayOperationEnded(bool failed);

// ---- the graphics kit (platform/ee/ee_graphics.h) ---------------------------
s32 kitDmaInitController(const s32 options[5], s32 fastWaitMask);
s32 kitDmaInitChannel(s32 channel);
GkGlobal *kitInitGlobal(s32 mode, u32 oneShotQueueSize, u32 persistentQueueSize);
void kitInitScreen(GkGlobal *global);
void kitSetQueueMode(GkGlobal *global, s32 queueMode);
void kitSetPrimAlpha(GkGlobal *global, s32 enable);
void kitVramClear(GkGlobal *global);
GkFont *kitFontInit(s32 type, const char *path);
s32 kitFontUpload(GkGlobal *global, GkFont *font);
void kitFontPrintScaled(GkGlobal *global, GkFont *font, float x, float y, s32 z, float scale,
                        GkColour colour, const char *text);
void kitClear(GkGlobal *global, GkColour colour);
void kitSyncFlip(GkGlobal *global);
void kitQueueExecute(GkGlobal *global);
u32 kitTextureSize(u32 width, u32 height, s32 psm);
u32 kitBufferWidth(u32 width);
u32 kitVramAlloc(GkGlobal *global, u32 size, s32 kind);
void kitTextureUpload(GkGlobal *global, const GkTexture *texture);
// A sprite's two corners as queued: position, depth, texel coordinates.
struct SpriteCorners {
    float x1, y1;
    s32 z1;
    float u1, v1;
    float x2, y2;
    s32 z2;
    float u2, v2;
};
void kitSpriteTexture(GkGlobal *global, const GkTexture *texture, const SpriteCorners &corners,
                      GkColour colour);
void kitSetPrimBlend(GkGlobal *global, u64 alphaRegister, u8 perPixel);
void kitSetAlphaTest(GkGlobal *global, s32 test);

// ---- test hooks -------------------------------------------------------------
// The advance in pixels of each line of a text (lines end at '\n') drawn with
// the font at a scale and spacing: where the next character would start.
std::vector<float> textLineWidths(const RomFont &font, const std::string &text, float scale,
                                  float spacing);
// The frame shown by the front buffer now: SCREEN_WIDTH x SCREEN_HEIGHT pixels
// of red, green, blue, rows top first. False (and *rgb empty) before the
// screen is set up and flipped once.
bool displayLastFrame(std::vector<u8> *rgb);
// Saves that frame as a PNG picture. False with *error set when there is no
// frame or the file cannot be written.
bool displaySaveFrame(const std::string &path, std::string *error);
// Writes a picture of width x height red, green, blue pixels as PNG.
bool writePng(const std::string &path, int width, int height, const std::vector<u8> &rgb,
              std::string *error);
// How many flips since boot.
std::uint64_t displayFlipCount();
// Calls observer on the program's thread after every flip, once the new frame
// is shown, until power-off or another observer (empty: none).
void displayObserveFlips(std::function<void()> observer);

// The DMA set-up as the program made it since boot.
struct DmaLog {
    int controllerInits = 0;
    std::vector<s32> controllerOptions; // the five options, then the fast-wait mask
    std::vector<s32> channels;          // every channel initialised, in order
};
DmaLog displayDmaLog();

// A copy of video memory (clipped to its end).
std::vector<u8> displayReadVram(u32 address, u32 size);
// Writes bytes into video memory behind the kit's back (clipped to its end).
void displayWriteVram(u32 address, const void *bytes, u32 size);

// ---- the GS as the EE's bus reaches it (ee_bus.cpp) --------------------------
// True once the DMA set-up has initialised the channel since boot.
bool displayDmaChannelSetUp(s32 channel);
// Copies a rectangle of 32-bit pixels out of video memory, rows top first,
// from a buffer at byte address `base` whose rows are rowPixels wide. False
// (nothing copied) when the rectangle does not lie inside video memory.
bool displayReadRect(u32 base, u32 rowPixels, u32 x, u32 y, u32 width, u32 height, u8 *out);
// GIF path 3, the drawing queue's: held off, the queue is not executed.
void displaySetPath3Masked(bool masked);

// What the queue in use holds now, not yet executed, in queue order: uploads
// and sprites with the texture record as it was when they were queued, and
// each sprite with the blending and alpha test it was queued under.
struct QueuedTexture {
    u32 address;
    u32 width, height;
    u32 bufferWidth;
    s32 psm;
    u32 filter;
};
struct QueuedCommand {
    enum Kind { CLEAR, TEXT, UPLOAD, SPRITE } kind;
    QueuedTexture texture;  // uploads and sprites
    const void *pixels;     // uploads
    SpriteCorners corners;  // sprites
    GkColour colour;        // clears, text and sprites
    u64 blend;              // sprites: the GS alpha register value
    bool perPixel;
    bool blending;          // primitive alpha on
    bool alphaTest;
};
std::vector<QueuedCommand> displayQueuedCommands(GkGlobal *global);

} // namespace twk
