// The display's inside, shared by its files: drawing commands, drawing, the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/console/display.h"
#include "platform/console/display_font.h"

namespace twk {

// Bytes of a 32-bit pixel in video memory (frame buffers, textures).
constexpr int PIXEL_BYTES = 4;
// Where its alpha stands among them (R, G, B, A).
constexpr int ALPHA_BYTE = 3;

// A frame buffer in video memory.
struct FrameTarget {
    u8 *vram;
    u32 address;
    int width;
    int height;
    s32 psm;
};

// A texture as a sprite or an upload found its record when it was queued.
struct TextureView {
    u32 address;
    u32 width, height;
    u32 bufferWidth;
    s32 psm;
    u32 filter;
};

struct UploadCommand {
    const u8 *pixels;
    TextureView texture;
};

struct SpriteCommand {
    TextureView texture;
    SpriteCorners corners;
    GkColour colour;
    u64 blend;     // GS alpha register value
    bool perPixel; // blend only where the sprite's alpha has bit 7 set
    bool blending; // primitive alpha on
    bool alphaTest;
};

struct DrawCommand {
    enum Kind { CLEAR, TEXT, UPLOAD, SPRITE } kind;
    GkColour colour;
    // Text: the print position (top-left), depth, scale, and the font's
    // alignment, spacing and place in video memory when it was queued.
    float x, y;
    s32 z;
    float scale;
    s32 align;
    float spacing;
    u32 fontAddress;
    std::string text;
    UploadCommand upload;
    SpriteCommand sprite;
};

// A clear paints its colour over the whole frame, whatever its alpha.
void drawClear(const FrameTarget &target, GkColour colour);
// Draws text from the font atlas found in video memory at command.fontAddress.
void drawText(const FrameTarget &target, const RomFont &font, const DrawCommand &command);
// Copies an upload's pixels from main memory into video memory.
void executeUpload(u8 *vram, const UploadCommand &upload);
// True when the upload writes every byte of the frame that a clear writes.
bool uploadCoversClear(const UploadCommand &upload, const FrameTarget &target);
// Draws a textured sprite from the texture in video memory.
void drawSprite(const FrameTarget &target, const SpriteCommand &sprite);

// The window that shows the front buffer, used on the EE thread only. It is
// made by the window library (display_window.cpp, window_input.cpp: SDL2),
// which is loaded when the first window opens, so that a headless run never
// loads SDL2 or the window system's libraries.
class DisplayWindow {
public:
    virtual ~DisplayWindow() = default;
    // Shows a frame of SCREEN_WIDTH x SCREEN_HEIGHT red, green, blue pixels;
    // the title follows what the ports hold.
    virtual void show(const std::vector<u8> &rgb) = 0;
    // Handles the window's events (the pad's keys and controllers among
    // them); true once the user has closed it.
    virtual bool closeRequested() = 0;
};

// The window library and the routine it opens a window with.
constexpr char WINDOW_LIBRARY[] = "libtwk_window.so";
constexpr char WINDOW_OPEN_SYMBOL[] = "twkOpenDisplayWindow";
using WindowOpenRoutine = DisplayWindow *(*)(std::string *error);
// And the routine that tells whether the window system can be reached at
// all, without opening a window: false with *error saying why.
constexpr char WINDOW_PROBE_SYMBOL[] = "twkWindowSystemReachable";
using WindowProbeRoutine = bool (*)(std::string *error);

// The window was closed, or its connection to the window system was lost:
// the console switches off (power.h) with status 0, or EXIT_OPERATION_NOT_REPORTED
// when a card operation has to end first, its result was not shown yet, or
// the last one failed.
void switchOffForClosedWindow();

// Loads the window library (once) and opens a window. Null, with *error set,
// when the library or the window cannot be had.
std::unique_ptr<DisplayWindow> openDisplayWindow(std::string *error);

} // namespace twk
