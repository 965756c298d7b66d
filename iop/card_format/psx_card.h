/* A PSX card's first block as a format writes it, built frame by frame over buffers */
#pragma once

#include "common/memory_card.h"
#include "common/types.h"

extern "C" {

/*
 * A PSX card is PSX_CARD_FRAMES frames of PSX_FRAME_SIZE bytes; its first
 * 8 KB block holds the card's own bookkeeping:
 *
 *   frame 0        header: "MC"
 *   frames 1-15    directory, one frame per data block; a free block's frame
 *                  holds 0xA0 and the no-next-block link 0xFFFF
 *   frames 16-35   broken-frame list: twenty entries whose frame number is
 *                  all ones, that is no entry
 *   frames 36-63   zero
 *
 * The last byte of every one of these frames is the XOR of the other 127.
 */

#define PSX_BLOCK_SIZE 8192
#define PSX_QUICK_FORMAT_FRAMES (PSX_BLOCK_SIZE / PSX_FRAME_SIZE)
#define PSX_DIRECTORY_FRAMES 15
#define PSX_BROKEN_FRAME_ENTRIES 20
/* Frames a format writes whatever the card: header, directory, broken list. */
#define PSX_FORMAT_FIXED_FRAMES (1 + PSX_DIRECTORY_FRAMES + PSX_BROKEN_FRAME_ENTRIES)

/* Builds what a format writes to frame f in a zeroed frame of PSX_FRAME_SIZE
 * bytes: frames from PSX_FORMAT_FIXED_FRAMES on stay zero. */
void psxFormatFrame(u32 f, u8 *frame);

} /* extern "C" */
