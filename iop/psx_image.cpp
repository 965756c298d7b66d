/* PSX card images: making a raw image of a card, and writing raw or foreign images back */
#include <cstring>

#include "iop/engine.h"
#include "platform/iop/iop_console.h"
#include "platform/iop/iop_file.h"

/*
 * A raw PSX image is the card's frames one after the other, frame 0 first, as
 * the card returns them: 1024 frames of 128 bytes on every real card, with no
 * header. A formatted card's frame 0 is its header frame, so a raw image of
 * one begins "MC".
 *
 * A restore also takes the images of three other tools. Each is the same run
 * of frames behind a header of its own; only the marker at the start of the
 * file and the header's length matter here, no other header field is read.
 * The kind is decided by the first bytes of the file, trying the kinds in the
 * order of imageKinds; a file that matches none is taken as a raw image of an
 * unformatted card. Before it writes a frame, a restore makes sure the file
 * holds the whole card behind its header, and a file of no known kind exactly
 * one card: anything else is refused with the card untouched.
 *
 * A frame the card will not give (after FRAME_READ_ATTEMPTS tries) is stored
 * as zeros and the image still completes, but it is then not a true copy and
 * the operation says so by failing at 1000. A restore in which the card
 * refuses a frame write ends the same way.
 */

#define FRAME_READ_ATTEMPTS 5

/* Header lengths of the foreign image kinds. */
#define GME_HEADER_SIZE 0xF40 /* DexDrive */
#define VGS_HEADER_SIZE 0x40  /* VGS memory file */
#define PSV_HEADER_SIZE 0x100 /* PSMag */

struct PsxImageKind {
    const char *marker; /* nullptr: matches any file */
    u32 markerLength;
    const char *message;
    const char *name; /* in refusals */
    u32 dataOffset;
};

#define IMAGE_MARKER(text) text, sizeof(text) - 1

static constexpr PsxImageKind imageKinds[] = {
    {IMAGE_MARKER("MC"), "IOP: RAW formatted image detected\n", "RAW", 0},
    {IMAGE_MARKER("123-456-STD"), "IOP: DexDrive (GME) image detected\n", "GME", GME_HEADER_SIZE},
    {IMAGE_MARKER("VgsM"), "IOP: VGS (MEM) image detected\n", "VGS", VGS_HEADER_SIZE},
    {IMAGE_MARKER("PSV"), "IOP: PSMag (PSX) image detected\n", "PSV", PSV_HEADER_SIZE},
    {nullptr, 0, "IOP: Unformatted or unknown image detected\n", nullptr, 0},
};
#define IMAGE_KIND_COUNT (sizeof(imageKinds) / sizeof(imageKinds[0]))

static constexpr u32 longestMarker()
{
    u32 longest = 0;
    for (const PsxImageKind &kind : imageKinds)
        longest = kind.markerLength > longest ? kind.markerLength : longest;
    return longest;
}
/* The detection looks at the first frame only; the frame-size limit of the
 * operation keeps every marker inside it. */
static_assert(longestMarker() <= PSX_FRAME_SIZE);

/* The kind of an image, from its first frame. The last kind always matches. */
static const PsxImageKind *detectImageKind(const u8 *firstFrame)
{
    for (u32 i = 0; i < IMAGE_KIND_COUNT; i++) {
        const PsxImageKind *kind = &imageKinds[i];
        if (!kind->marker ||
            strncmp((const char *)firstFrame, kind->marker, kind->markerLength) == 0)
            return kind;
    }
    return &imageKinds[IMAGE_KIND_COUNT - 1];
}

/* Whether an image file of `fileBytes` holds the whole card: from its data
 * offset on when its kind is known, and exactly the card when it is not (a
 * file of no known kind is taken for a raw image only when it has a card's
 * size). A file that does not is refused, saying why. */
static s32 holdsWholeCard(const PsxImageKind *kind, s32 fileBytes, u32 frameSize, u32 frameCount)
{
    u64 cardBytes = (u64)frameSize * frameCount;
    if (fileBytes < 0) {
        iopPrintf("IOP: readPSXimage refused: the image's size cannot be read (%d)\n", fileBytes);
        return 0;
    }
    if (!kind->name) {
        if ((u64)fileBytes == cardBytes)
            return 1;
        iopPrintf("IOP: readPSXimage refused: an image of no known kind must be one card of "
                  "%llu bytes, this one has %d\n",
                  (unsigned long long)cardBytes, fileBytes);
        return 0;
    }
    if ((u64)fileBytes >= kind->dataOffset + cardBytes)
        return 1;
    iopPrintf("IOP: readPSXimage refused: a %s image needs %llu bytes for the card, this one "
              "has %d\n",
              kind->name, (unsigned long long)(kind->dataOffset + cardBytes), fileBytes);
    return 0;
}

/* Reads one frame into buffer, retrying at once; 1 when the card gave it. */
static s32 readFrameRetrying(s32 port, s32 slot, u32 frame, u8 *buffer)
{
    for (s32 attempt = 0; attempt < FRAME_READ_ATTEMPTS; attempt++) {
        if (ReadPSXPage(port, slot, frame, buffer) == 0)
            return 1;
    }
    return 0;
}

void writePSXimage(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_WRITE_PSX_IMAGE, request, &geometry, fds))
        return;

    s32 imageFd = fds[0];
    s32 port = request->port;
    s32 slot = request->slot;
    u32 frameSize = geometry.pageSize;
    u32 frameCount = geometry.pageCount;

    u8 *buffer = (u8 *)allocIopMem(frameSize);
    if (!buffer) {
        abandonOperation(imageFd, nullptr, 0);
        return;
    }

    s32 unreadable = 0;
    for (u32 frame = 0; frame < frameCount; frame++) {
        if (!readFrameRetrying(port, slot, frame, buffer)) {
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

    finishOperation(imageFd, buffer, unreadable);
}

void readPSXimage(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_READ_PSX_IMAGE, request, &geometry, fds))
        return;

    s32 imageFd = fds[0];
    s32 port = request->port;
    s32 slot = request->slot;
    u32 frameSize = geometry.pageSize;
    u32 frameCount = geometry.pageCount;

    u8 *buffer = (u8 *)allocIopMem(frameSize);
    if (!buffer) {
        abandonOperation(imageFd, nullptr, 0);
        return;
    }

    /* A short or failed first read leaves zeros, which take part in the
     * detection like any other bytes (an empty file reads as unformatted). */
    memset(buffer, 0, frameSize);
    iopRead(imageFd, buffer, (s32)frameSize);
    const PsxImageKind *kind = detectImageKind(buffer);
    iopPrintf("%s", kind->message);
    /* Nothing is written unless the file holds the whole card. */
    if (!holdsWholeCard(kind, iopLseek(imageFd, 0, IOP_SEEK_END), frameSize, frameCount)) {
        abandonOperation(imageFd, buffer, 0);
        return;
    }
    iopLseek(imageFd, (s32)kind->dataOffset, IOP_SEEK_SET);

    s32 cardFault = 0;
    for (u32 frame = 0; frame < frameCount; frame++) {
        memset(buffer, 0, frameSize);
        /* A short read (the end of the image) leaves the rest of the frame at
         * zero and the frame is still written; nothing at all ends it. */
        if (iopRead(imageFd, buffer, (s32)frameSize) <= 0) {
            abandonOperation(imageFd, buffer, progressOf(frame, frameCount));
            return;
        }
        s32 result = WritePSXPage(port, slot, frame, buffer, 0);
        if (result != 0) {
            iopPrintf("IOP: problem writing frame %d, result %d\n", (s32)frame, result);
            cardFault = 1;
        }
        publishProgress(progressOf(frame, frameCount));
    }

    finishOperation(imageFd, buffer, cardFault);
}
