/* PSX card images: making a raw image of a card, and writing raw or foreign images back */
#include <cstring>

#include "iop/card_format/image_files.h"
#include "iop/card_table.h"
#include "iop/op_frame.h"
#include "iop/operations.h"
#include "iop/page_io.h"
#include "platform/iop/iop_console.h"
#include "platform/iop/iop_file.h"

/*
 * A raw image of a card is 1024 frames of 128 bytes on every real card. A
 * restore decides the kind of its file from the file's first frame
 * (image_files.h); before it writes a frame, it makes sure the file holds the
 * whole card behind its header, and a file of no known kind exactly one card:
 * anything else is refused with the card untouched.
 *
 * A frame the card will not give (after CARD_READ_ATTEMPTS tries) is stored
 * as zeros and the image still completes, but it is then not a true copy and
 * the operation says so by failing at 1000. A make-image writes its file under
 * its pending name and puts it in place only when it succeeds (op_frame.h): a
 * failed one leaves any earlier image of that name as it was. A restore in which the card
 * refuses a frame write ends the same way. An image that stops giving whole
 * frames while it is restored fails the restore at that frame, saying so.
 */

/* Every frame a restore reads holds the longest marker: the detection sees
 * the whole first frame. */
static_assert(PSX_IMAGE_MARKER_MAX <= PSX_FRAME_SIZE);

/* Whether an image file of `fileBytes` holds the whole card; a file that
 * does not is refused, saying why. */
static s32 holdsWholeCard(const PsxImageKind *kind, s32 fileBytes, u32 frameSize, u32 frameCount)
{
    if (fileBytes < 0) {
        iopPrintf("IOP: readPSXimage refused: the image's size cannot be read: %s\n",
                  fileErrorText(fileBytes));
        return 0;
    }
    if (psxImageHoldsCard(kind, (u64)fileBytes, frameSize, frameCount))
        return 1;
    u64 cardBytes = (u64)frameSize * frameCount;
    if (!kind->name)
        iopPrintf("IOP: readPSXimage refused: an image of no known kind must be one card of "
                  "%llu bytes, this one has %d\n",
                  (unsigned long long)cardBytes, fileBytes);
    else
        iopPrintf("IOP: readPSXimage refused: a %s image needs %llu bytes for the card, this one "
                  "has %d\n",
                  kind->name, (unsigned long long)(kind->dataOffset + cardBytes), fileBytes);
    return 0;
}

void writePSXimage(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    u8 *buffer = beginFrameOperation(OP_WRITE_PSX_IMAGE, request, &geometry, fds);
    if (!buffer)
        return;

    s32 imageFd = fds[0];
    s32 port = request->port;
    s32 slot = request->slot;
    u32 frameSize = geometry.pageSize;
    u32 frameCount = geometry.pageCount;

    s32 unreadable = 0;
    for (u32 frame = 0; frame < frameCount; frame++) {
        if (!readRetrying(ReadPSXPage, port, slot, frame, buffer)) {
            if (opCardLost) {
                abandonOperation(imageFd, buffer, opStatus.progress);
                return;
            }
            memset(buffer, 0, frameSize);
            iopPrintf("IOP: problem reading frame %d\n", (s32)frame);
            unreadable = 1;
        }
        if (iopWrite(imageFd, buffer, (s32)frameSize) != (s32)frameSize) {
            abandonOperation(imageFd, buffer, progressOf(frame, frameCount));
            return;
        }
        publishProgress(progressOf(frame, frameCount));
    }

    finishOperation(OP_WRITE_PSX_IMAGE, imageFd, buffer, unreadable);
}

void readPSXimage(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    u8 *buffer = beginFrameOperation(OP_READ_PSX_IMAGE, request, &geometry, fds);
    if (!buffer)
        return;

    s32 imageFd = fds[0];
    s32 port = request->port;
    s32 slot = request->slot;
    u32 frameSize = geometry.pageSize;
    u32 frameCount = geometry.pageCount;

    /* A short or failed first read leaves zeros, which take part in the
     * detection like any other bytes (an empty file reads as unformatted). */
    memset(buffer, 0, frameSize);
    iopRead(imageFd, buffer, (s32)frameSize);
    const PsxImageKind *kind = psxImageKindOf(buffer, frameSize);
    iopPrintf("%s", kind->message);
    /* Nothing is written unless the file holds the whole card. */
    if (!holdsWholeCard(kind, iopLseek(imageFd, 0, IOP_SEEK_END), frameSize, frameCount)) {
        abandonOperation(imageFd, buffer, 0);
        return;
    }
    iopLseek(imageFd, (s32)kind->dataOffset, IOP_SEEK_SET);

    s32 cardFault = 0;
    for (u32 frame = 0; frame < frameCount; frame++) {
        /* The image held the whole card when the restore began. */
        s32 got = iopRead(imageFd, buffer, (s32)frameSize);
        if (got != (s32)frameSize) {
            sayImageStopped("readPSXimage", "frame", frame, frameCount, got);
            abandonOperation(imageFd, buffer, progressOf(frame, frameCount));
            return;
        }
        s32 result = WritePSXPage(port, slot, frame, buffer, CARD_FRAME_WRITE_UNUSED);
        if (cardLostBy(port, result)) {
            abandonOperation(imageFd, buffer, opStatus.progress);
            return;
        }
        if (result != CARD_DRIVER_OK) {
            iopPrintf("IOP: problem writing frame %d, result %d\n", (s32)frame, result);
            cardFault = 1;
        }
        publishProgress(progressOf(frame, frameCount));
    }

    finishOperation(OP_READ_PSX_IMAGE, imageFd, buffer, cardFault);
}
