/* PSX card format and unformat, frame by frame */
#include <cstring>

#include "iop/engine.h"
#include "platform/iop/iop_console.h"

/*
 * A PSX card is 1024 frames of 128 bytes; its first 8 KB block (64 frames)
 * holds the card's own bookkeeping:
 *
 *   frame 0        header: "MC"
 *   frames 1-15    directory, one frame per data block; a free block's frame
 *                  holds 0xA0 and the no-next-block link 0xFFFF
 *   frames 16-35   broken-frame list: twenty entries whose frame number is
 *                  all ones, that is no entry
 *   frames 36-63   zero
 *
 * The last byte of every one of these frames is the XOR of the other 127.
 * A quick format writes this block only; a full one zeroes every frame after
 * it as well. An unformat writes zero frames over the whole card, header
 * included.
 */


#define PSX_FIRST_DIRECTORY_FRAME 1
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
    memcpy(frame, PSX_HEADER_MAGIC, sizeof(PSX_HEADER_MAGIC) - 1);
}

static void fillDirectoryFrame(u8 *frame)
{
    frame[0] = PSX_DIRECTORY_FREE;
    frame[PSX_DIRECTORY_NEXT_OFFSET] = PSX_DIRECTORY_NO_NEXT & 0xFF;
    frame[PSX_DIRECTORY_NEXT_OFFSET + 1] = PSX_DIRECTORY_NO_NEXT >> 8;
}

static void fillBrokenFrame(u8 *frame)
{
    u32 none = PSX_BROKEN_FRAME_NONE;
    memcpy(frame, &none, sizeof(none));
}

static void setChecksum(u8 *frame)
{
    u8 sum = 0;
    for (u32 i = 0; i < PSX_CHECKSUM_BYTE; i++)
        sum ^= frame[i];
    frame[PSX_CHECKSUM_BYTE] = sum;
}

/* Builds what a format writes to frame f in a zeroed buffer. */
static void buildFormatFrame(u32 f, u8 *frame)
{
    if (f == 0)
        fillHeaderFrame(frame);
    else if (f < PSX_FIRST_BROKEN_FRAME)
        fillDirectoryFrame(frame);
    else if (f < PSX_FORMAT_FIXED_FRAMES)
        fillBrokenFrame(frame);
    setChecksum(frame);
}

/* Writes one frame; a refusal is logged and the caller goes on. Returns 0,
 * or 1 when the driver refused the frame. */
static s32 writeFrame(const CardOpRequest *request, u32 f, const u8 *frame)
{
    s32 result = WritePSXPage(request->port, request->slot, f, frame, 0);
    if (result == 0)
        return 0;
    iopPrintf("IOP: psx write page %d, value %d\n", (s32)f, result);
    return 1;
}

static void writeFrames(OpKind kind, const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(kind, request, &geometry, fds))
        return;

    u32 frameSize = geometry.pageSize;
    u32 frames = geometry.pageCount;
    if (kind == OP_FORMAT_PSX && request->quick)
        frames = PSX_QUICK_FORMAT_FRAMES;

    u8 *frame = (u8 *)allocIopMem(frameSize);
    if (!frame) {
        abandonOperation(0, nullptr, 0);
        return;
    }

    s32 cardFault = 0;
    for (u32 f = 0; f < frames; f++) {
        memset(frame, 0, frameSize);
        if (kind == OP_FORMAT_PSX)
            buildFormatFrame(f, frame);
        cardFault |= writeFrame(request, f, frame);
        publishProgress(progressOf(f, frames));
    }

    finishOperation(0, frame, cardFault);
}

void formatPSX(const CardOpRequest *request)
{
    writeFrames(OP_FORMAT_PSX, request);
}

void unformatPSX(const CardOpRequest *request)
{
    writeFrames(OP_UNFORMAT_PSX, request);
}
