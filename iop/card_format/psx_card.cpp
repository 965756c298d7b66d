/* A PSX card's header, directory and broken-frame list, frame by frame */
#include "iop/card_format/psx_card.h"

#include <cstring>

#define PSX_FIRST_DIRECTORY_FRAME 1
// Frames 1 to 15 are the directory, so the broken-frame list starts at frame 16.
#define PSX_FIRST_BROKEN_FRAME (PSX_FIRST_DIRECTORY_FRAME + PSX_DIRECTORY_FRAMES)
#define PSX_CHECKSUM_BYTE (PSX_FRAME_SIZE - 1)

#define PSX_HEADER_MAGIC "MC"
#define PSX_DIRECTORY_FREE 0xA0
#define PSX_DIRECTORY_NEXT_OFFSET 8 /* 16-bit link to the next block */
#define PSX_DIRECTORY_NO_NEXT 0xFFFF
#define PSX_BROKEN_FRAME_NONE 0xFFFFFFFFu

static_assert(PSX_FORMAT_FIXED_FRAMES <= PSX_QUICK_FORMAT_FRAMES,
              "the fixed frames lie in the first block");

static void fillHeaderFrame(u8 *frame)
{
    // Only the two letters are copied, not the terminator; the rest of the zeroed frame stays
    // zero.
    memcpy(frame, PSX_HEADER_MAGIC, sizeof(PSX_HEADER_MAGIC) - 1);
}

static void fillDirectoryFrame(u8 *frame)
{
    frame[0] = PSX_DIRECTORY_FREE;
    // The link is stored low byte first, so bytes 8 and 9 both become 0xFF.
    frame[PSX_DIRECTORY_NEXT_OFFSET] = PSX_DIRECTORY_NO_NEXT & 0xFF;
    frame[PSX_DIRECTORY_NEXT_OFFSET + 1] = PSX_DIRECTORY_NO_NEXT >> 8;
}

static void fillBrokenFrame(u8 *frame)
{
    u32 none = PSX_BROKEN_FRAME_NONE;
    // The value is all ones, so the host's byte order does not change the four bytes written.
    memcpy(frame, &none, sizeof(none));
}

static void setChecksum(u8 *frame)
{
    u8 sum = 0;
    for (u32 i = 0; i < PSX_CHECKSUM_BYTE; i++)
        sum ^= frame[i];
    frame[PSX_CHECKSUM_BYTE] = sum;
}

void psxFormatFrame(u32 f, u8 *frame)
{
    if (f == 0)
        fillHeaderFrame(frame);
    else if (f < PSX_FIRST_BROKEN_FRAME)
        fillDirectoryFrame(frame);
    else if (f < PSX_FORMAT_FIXED_FRAMES)
        fillBrokenFrame(frame);
    // Frames from 36 on get a checksum too: the XOR of zero bytes is 0, so they stay all zero.
    setChecksum(frame);
}
