// The skin pictures as the build embeds them, and the table that says what each one holds.
#pragma once

#include "common/types.h"
#include "platform/ee/ee_graphics.h"

#define SKIN_PICTURE_COUNT 50

// The stored sizes that several pictures share: the background covers the screen, the side
// panel its full height; the six bar strips are one pixel wide.
#define SKIN_SCREEN_WIDTH GK_SCREEN_WIDTH
#define SKIN_SCREEN_HEIGHT GK_SCREEN_HEIGHT
#define SKIN_PANEL_WIDTH 346
#define SKIN_PANEL_HEIGHT 512
#define SKIN_STRIP_WIDTH 1
#define SKIN_STRIP_HEIGHT 17

// Bytes of a 32-bit pixel, of a 24-bit one.
#define SKIN_RGBA_BYTES 4
#define SKIN_RGB_BYTES 3

// Each array is a TGA file's pixel block (rows top first; 32-bit pictures B, G, R, A, 24-bit
// pictures B, G, R), writable and aligned to 16 bytes so that loadSkin converts it in place and
// uploads read it by DMA.
extern "C" {
extern u8 skinAsset01[]; // #1 background: light field between grey bars over black bands
extern u8 skinAsset02[]; // #2 "Wybierz slot", with a faded mirror image
extern u8 skinAsset03[]; // #3 "slot 1", with a faded mirror image
extern u8 skinAsset04[]; // #4 "slot 2", with a faded mirror image
extern u8 skinAsset05[]; // #5 photograph of a black PS2 memory card (8 MB)
extern u8 skinAsset06[]; // #6 question mark with a faded mirror image (a port without a usable card)
extern u8 skinAsset07[]; // #7 translucent selection bar
extern u8 skinAsset08[]; // #8 translucent highlight behind the chosen answer
extern u8 skinAsset09[]; // #9 translucent highlight behind the chosen slot
extern u8 skinAsset10[]; // #10 side panel: a pale close-up of a PS2 memory card
extern u8 skinAsset11[]; // #11 product banner: "Tarnwick", credit line, "v1.0"
extern u8 skinAsset12[]; // #12 "PS2 Memory Card"
extern u8 skinAsset13[]; // #13 "Formatowanie"
extern u8 skinAsset14[]; // #14 "Odformatowanie"
extern u8 skinAsset15[]; // #15 "pełne"
extern u8 skinAsset16[]; // #16 "szybkie"
extern u8 skinAsset17[]; // #17 "Tworzenie obrazu karty"
extern u8 skinAsset18[]; // #18 "Wgrywanie obrazu karty"
extern u8 skinAsset19[]; // #19 dialog panel with its frame and shadow
extern u8 skinAsset20[]; // #20 red warning triangle with a faded mirror image
extern u8 skinAsset21[]; // #21 "Wybierz wielkość swojej karty"
extern u8 skinAsset22[]; // #22 "8 MB"
extern u8 skinAsset23[]; // #23 "16 MB"
extern u8 skinAsset24[]; // #24 "32 MB"
extern u8 skinAsset25[]; // #25 "64 MB"
extern u8 skinAsset26[]; // #26 "128 MB"
extern u8 skinAsset27[]; // #27 "Tak"
extern u8 skinAsset28[]; // #28 "Nie"
extern u8 skinAsset29[]; // #29 the format question, three lines
extern u8 skinAsset30[]; // #30 "Proszę nie wyjmować karty pamięci"
extern u8 skinAsset31[]; // #31 "Operacja zakończona powodzeniem."
extern u8 skinAsset32[]; // #32 "Operacja zakończona niepowodzeniem."
extern u8 skinAsset33[]; // #33 empty progress-bar frame with a faded mirror image
extern u8 skinAsset34[]; // #34 red end cap strip
extern u8 skinAsset35[]; // #35 red body strip
extern u8 skinAsset36[]; // #36 green end cap strip
extern u8 skinAsset37[]; // #37 green body strip
extern u8 skinAsset38[]; // #38 grey end cap strip
extern u8 skinAsset39[]; // #39 grey body strip
extern u8 skinAsset40[]; // #40 the unformat question, four lines
extern u8 skinAsset41[]; // #41 which device to save the image on, two lines
extern u8 skinAsset42[]; // #42 which device to load the image from, two lines
extern u8 skinAsset43[]; // #43 USB memory stick icon
extern u8 skinAsset44[]; // #44 opened hard-disk drive icon
extern u8 skinAsset45[]; // #45 the question before writing an image to the card, three lines
extern u8 skinAsset46[]; // #46 photograph of a grey PSX memory card
extern u8 skinAsset47[]; // #47 "PSX Memory Card"
extern u8 skinAsset48[]; // #48 green disc with a check mark, with a faded mirror image
extern u8 skinAsset49[]; // #49 red disc with a cross, with a faded mirror image
extern u8 skinAsset50[]; // #50 thanks text on a translucent panel
}

// How loadSkin makes a stored picture a texture:
// - SKIN_LOAD_RGBA: stored with 32 bits, converted in place (alpha halved, red and blue
//   exchanged); 42 of the 50 pictures.
// - SKIN_LOAD_EXPAND: stored with 24 bits, expanded into its own 32-bit buffer with alpha 128
//   (the side panel and the six bar strips), so that it draws as an opaque texture.
// - SKIN_LOAD_BACKGROUND: the 24-bit background, red and blue exchanged in place; it is copied
//   into the frame buffer as it is.
enum SkinLoad { SKIN_LOAD_RGBA, SKIN_LOAD_EXPAND, SKIN_LOAD_BACKGROUND };

// A picture as it is stored: the size the drawers place it at, and how it is loaded, which
// sets its depth.
struct SkinStoredPicture {
    u16 width;
    u16 height;
    SkinLoad load;
};

constexpr u32 skinStoredPixelBytes(SkinLoad load)
{
    return load == SKIN_LOAD_RGBA ? SKIN_RGBA_BYTES : SKIN_RGB_BYTES;
}

// The bytes of a picture's pixel block.
constexpr u32 skinStoredBytes(const SkinStoredPicture &picture)
{
    return (u32)picture.width * picture.height * skinStoredPixelBytes(picture.load);
}

// Indexed by picture number; entry 0 is unused. Before the build embeds a file of assets/skin
// it checks the file against its entry (tools/skin/check_skin.cpp): an uncompressed true-colour
// TGA of this size and depth, rows top first, its pixel block ending the file. So each array
// above holds exactly the pixels loadSkin reads.
static constexpr SkinStoredPicture SKIN_STORED_PICTURES[SKIN_PICTURE_COUNT + 1] = {
    {},
    {SKIN_SCREEN_WIDTH, SKIN_SCREEN_HEIGHT, SKIN_LOAD_BACKGROUND}, // #1
    {336, 68, SKIN_LOAD_RGBA}, // #2
    {131, 54, SKIN_LOAD_RGBA}, // #3
    {109, 50, SKIN_LOAD_RGBA}, // #4
    {167, 154, SKIN_LOAD_RGBA}, // #5
    {229, 157, SKIN_LOAD_RGBA}, // #6
    {507, 22, SKIN_LOAD_RGBA}, // #7
    {149, 36, SKIN_LOAD_RGBA}, // #8
    {153, 24, SKIN_LOAD_RGBA}, // #9
    {SKIN_PANEL_WIDTH, SKIN_PANEL_HEIGHT, SKIN_LOAD_EXPAND}, // #10
    {484, 85, SKIN_LOAD_RGBA}, // #11
    {185, 20, SKIN_LOAD_RGBA}, // #12
    {110, 12, SKIN_LOAD_RGBA}, // #13
    {129, 13, SKIN_LOAD_RGBA}, // #14
    {41, 15, SKIN_LOAD_RGBA}, // #15
    {60, 17, SKIN_LOAD_RGBA}, // #16
    {183, 16, SKIN_LOAD_RGBA}, // #17
    {192, 16, SKIN_LOAD_RGBA}, // #18
    {429, 311, SKIN_LOAD_RGBA}, // #19
    {237, 135, SKIN_LOAD_RGBA}, // #20
    {288, 18, SKIN_LOAD_RGBA}, // #21
    {51, 16, SKIN_LOAD_RGBA}, // #22
    {64, 16, SKIN_LOAD_RGBA}, // #23
    {65, 16, SKIN_LOAD_RGBA}, // #24
    {65, 16, SKIN_LOAD_RGBA}, // #25
    {77, 16, SKIN_LOAD_RGBA}, // #26
    {51, 23, SKIN_LOAD_RGBA}, // #27
    {46, 23, SKIN_LOAD_RGBA}, // #28
    {388, 69, SKIN_LOAD_RGBA}, // #29
    {326, 18, SKIN_LOAD_RGBA}, // #30
    {285, 17, SKIN_LOAD_RGBA}, // #31
    {308, 17, SKIN_LOAD_RGBA}, // #32
    {368, 41, SKIN_LOAD_RGBA}, // #33
    {SKIN_STRIP_WIDTH, SKIN_STRIP_HEIGHT, SKIN_LOAD_EXPAND}, // #34
    {SKIN_STRIP_WIDTH, SKIN_STRIP_HEIGHT, SKIN_LOAD_EXPAND}, // #35
    {SKIN_STRIP_WIDTH, SKIN_STRIP_HEIGHT, SKIN_LOAD_EXPAND}, // #36
    {SKIN_STRIP_WIDTH, SKIN_STRIP_HEIGHT, SKIN_LOAD_EXPAND}, // #37
    {SKIN_STRIP_WIDTH, SKIN_STRIP_HEIGHT, SKIN_LOAD_EXPAND}, // #38
    {SKIN_STRIP_WIDTH, SKIN_STRIP_HEIGHT, SKIN_LOAD_EXPAND}, // #39
    {360, 82, SKIN_LOAD_RGBA}, // #40
    {344, 35, SKIN_LOAD_RGBA}, // #41
    {331, 35, SKIN_LOAD_RGBA}, // #42
    {48, 22, SKIN_LOAD_RGBA}, // #43
    {53, 51, SKIN_LOAD_RGBA}, // #44
    {405, 72, SKIN_LOAD_RGBA}, // #45
    {163, 150, SKIN_LOAD_RGBA}, // #46
    {188, 22, SKIN_LOAD_RGBA}, // #47
    {200, 120, SKIN_LOAD_RGBA}, // #48
    {200, 120, SKIN_LOAD_RGBA}, // #49
    {388, 286, SKIN_LOAD_RGBA}, // #50
};
