/* Pad input: the pad in port 0, slot 0, read once a frame; button masks and the new-press rule */
#pragma once

#include "common/types.h"
#include "platform/ee/ee_pad.h"

/* Buttons on the active-high set (the complement of the pad's button word). */
enum PadButton : u32 {
    PAD_SELECT = 0x0001,
    PAD_L3 = 0x0002,
    PAD_R3 = 0x0004,
    PAD_START = 0x0008,
    PAD_UP = 0x0010,
    PAD_RIGHT = 0x0020,
    PAD_DOWN = 0x0040,
    PAD_LEFT = 0x0080,
    PAD_L2 = 0x0100,
    PAD_R2 = 0x0200,
    PAD_L1 = 0x0400,
    PAD_R1 = 0x0800,
    PAD_TRIANGLE = 0x1000,
    PAD_CIRCLE = 0x2000,
    PAD_CROSS = 0x4000,
    PAD_SQUARE = 0x8000,
};
#define PAD_ALL_BUTTONS 0xffffu
#define PAD_LEFT_RIGHT (PAD_LEFT | PAD_RIGHT)
#define PAD_THANKS_CHORD (PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2)
#define PAD_SCREENSHOT_CHORD (PAD_SELECT | PAD_START)

/* Filled by every readPad that delivers data; the program uses only its
 * button word (a bit is 0 while its button is held). */
extern EePadButtonStatus padStatus;

/* Waits (a few queries at most) until the pad of (port, slot) reports
 * disconnected, looking or stable. Returns 0. */
s32 waitPadReady(s32 port, s32 slot);
/* Clears prevButtons, waits for the pad and sets its main mode to digital.
 * 1 when a pad is connected, else 0. */
s32 initializePad(s32 port, s32 slot);
/* Reads the pad once for this frame: padValid tells whether it delivered
 * data; while SELECT and START are held, each read takes a screenshot. */
void readPad(void);
/* The buttons held in this frame's read, active high. */
u32 padButtonsHeld(void);
/* The new-press rule of every input handler: the buttons held now and not at
 * the last examined read; the held set becomes prevButtons. Only for frames
 * with pad data. */
u32 takeNewPresses(void);
/* The thanks screen's handler: 1 when no button went down (also without pad
 * data), 0 when one did. */
s32 noNewButtonPress(void);
