/* Screenshot: the last drawn frame, read back from the GS, saved to the development host */
#pragma once

#include "common/types.h"

/* The number of the next screenshot file; never reset. */
extern s32 screenshotCounter;

/* Writes the frame drawn last (the one the coming flip shows) as the next
 * numbered TGA file "host:snap/screenshotNNNN.tga". Without the folder the
 * file is not written, but the number is used up. */
void takeScreenshot(void);

/* Reads a rectangle of 32-bit pixels of video memory into destination over
 * VIF1: base in units of 256 bytes, the buffer's width in units of 64 pixels.
 * packet (0x70 bytes) and destination are 16-byte aligned EE memory at
 * console addresses and may be the same. */
void readFrameBufferStrip(void *packet, void *destination, u32 base, u32 widthUnits, s32 x, s32 y,
                          s32 width, s32 height);
