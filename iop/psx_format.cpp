/* PSX card format and unformat, frame by frame */
#include <cstring>

#include "iop/card_format/psx_card.h"
#include "iop/card_table.h"
#include "iop/op_frame.h"
#include "iop/operations.h"
#include "platform/iop/iop_console.h"

/*
 * A format writes the card's first block as psx_card.h describes it: a quick
 * format this block only, a full one zero frames over every frame after it as
 * well. An unformat writes zero frames over the whole card, header included.
 */

/* Writes one frame; a refusal is logged and the caller goes on. Returns 0,
 * or 1 when the driver refused the frame. */
static s32 writeFrame(const CardOpRequest *request, u32 f, const u8 *frame)
{
    s32 result = WritePSXPage(request->port, request->slot, f, frame, CARD_FRAME_WRITE_UNUSED);
    if (result == CARD_DRIVER_OK)
        return 0;
    if (cardLostBy(request->port, result))
        return 1;
    iopPrintf("IOP: psx write page %d, value %d\n", (s32)f, result);
    return 1;
}

static void writeFrames(OpKind kind, const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    u8 *frame = beginFrameOperation(kind, request, &geometry, fds);
    if (!frame)
        return;

    u32 frameSize = geometry.pageSize;
    u32 frames = geometry.pageCount;
    if (kind == OP_FORMAT_PSX && request->quick)
        frames = PSX_QUICK_FORMAT_FRAMES;

    s32 cardFault = 0;
    for (u32 f = 0; f < frames; f++) {
        memset(frame, 0, frameSize);
        if (kind == OP_FORMAT_PSX)
            psxFormatFrame(f, frame);
        cardFault |= writeFrame(request, f, frame);
        if (opCardLost) {
            abandonOperation(0, frame, opStatus.progress);
            return;
        }
        publishProgress(progressOf(f, frames));
    }

    finishOperation(kind, 0, frame, cardFault);
}

void formatPSX(const CardOpRequest *request)
{
    writeFrames(OP_FORMAT_PSX, request);
}

void unformatPSX(const CardOpRequest *request)
{
    writeFrames(OP_UNFORMAT_PSX, request);
}
