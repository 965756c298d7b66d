/* PS2 card images: making an image file of a card, and writing one back */
#include <cstring>

#include "iop/card_format/image_files.h"
#include "iop/card_table.h"
#include "iop/memory.h"
#include "iop/op_frame.h"
#include "iop/operations.h"
#include "iop/page_io.h"
#include "platform/iop/iop_console.h"
#include "platform/iop/iop_file.h"

/*
 * The image file holds the data area of every page, page 0 first, without the
 * spare bytes and without any header: pageCount * pageSize bytes. The geometry
 * it was made with goes to a separate 16-byte info file (ImageInfoHeader),
 * which nothing reads back: a restore always uses the geometry of the card in
 * the port, or the one the request forces.
 *
 * A make-image gathers pages in a chunk buffer and writes the image file one
 * chunk at a time, then the info file. Both are written under their pending
 * names and put in place only when the image is whole and true (op_frame.h):
 * a make-image that fails leaves no file of its own and any earlier image and
 * info file of those names as they were. A restore erases the card first,
 * then writes every page with freshly computed ECC spare bytes, so the image
 * needs no spare data.
 *
 * Every page is read into a page buffer that holds the largest page a card
 * can have, filled with the erased value first, and only then copied into the
 * chunk: whatever page size is forced, the driver's transfer stays inside the
 * buffer and every byte of the image is defined.
 *
 * A page the card will not give (after CARD_READ_ATTEMPTS tries) is stored as
 * erased bytes and the image still completes, but it is then not a true copy
 * and the operation says so by failing at 1000. Past the end of the card the
 * card table describes (from page 0 when it describes none), the first page
 * that cannot be read ends the image there, failed: a page count far larger
 * than the card would otherwise write without bound. A restore in which the
 * card refuses an erase or a page write fails at 1000 the same way.
 *
 * A restore writes nothing unless the image file holds exactly the pages
 * asked for: an image that is empty, cut short or longer than the card is not
 * the card's, and is refused with the card untouched.
 */

static ImageInfoHeader imageInfo;

/* Writes the first `bytes` of the chunk; 1 when the file took all of them. */
static s32 writeChunk(s32 fd, const u8 *chunk, u32 bytes)
{
    return iopWrite(fd, chunk, (s32)bytes) == (s32)bytes;
}

void writePS2image(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_WRITE_PS2_IMAGE, request, &geometry, fds))
        return;

    s32 imageFd = fds[0];
    s32 port = request->port;
    s32 slot = request->slot;
    u32 pageSize = geometry.pageSize;
    u32 pageCount = geometry.pageCount;
    u8 erased = erasedByteOf(geometry.cardFlags);

    u32 pageBytes = pageBufferSize(pageSize);
    u8 *chunk = (u8 *)allocIopMem(PS2_IMAGE_CHUNK_SIZE);
    u8 *pageBuffer = chunk ? (u8 *)allocIopMem(pageBytes) : nullptr;
    if (!pageBuffer) {
        if (chunk)
            freeIopMem(chunk);
        abandonOperation(imageFd, nullptr, 0);
        return;
    }

    u32 pagesPerChunk = PS2_IMAGE_CHUNK_SIZE / pageSize;
    u32 held = 0;
    s32 unreadable = 0;
    for (u32 page = 0; page < pageCount; page++) {
        memset(pageBuffer, erased, pageBytes);
        if (!readRetrying(ReadPage, port, slot, page, pageBuffer)) {
            if (opCardGone) {
                freeIopMem(pageBuffer);
                abandonOperation(imageFd, chunk, opStatus.progress);
                return;
            }
            if (page >= geometry.cardPages) {
                iopPrintf("IOP: writePS2image stopped: page %u, past the card's %u pages, cannot "
                          "be read\n",
                          page, geometry.cardPages);
                /* The pages read so far go to the file; the image fails
                 * whether or not they fit. */
                freeIopMem(pageBuffer);
                if (held > 0)
                    writeChunk(imageFd, chunk, held * pageSize);
                abandonOperation(imageFd, chunk, progressOf(page, pageCount));
                return;
            }
            memset(pageBuffer, erased, pageSize);
            iopPrintf("IOP: problem reading page %d\n", (s32)page);
            unreadable = 1;
        }
        memcpy(chunk + held * pageSize, pageBuffer, pageSize);
        held++;
        if (held == pagesPerChunk) {
            if (!writeChunk(imageFd, chunk, held * pageSize)) {
                freeIopMem(pageBuffer);
                abandonOperation(imageFd, chunk, progressOf(page, pageCount));
                return;
            }
            held = 0;
        }
        publishProgress(progressOf(page, pageCount));
    }

    freeIopMem(pageBuffer);
    if (held > 0 && !writeChunk(imageFd, chunk, held * pageSize)) {
        abandonOperation(imageFd, chunk, PROGRESS_COMPLETE);
        return;
    }
    /* The info file is written once the image holds every page: what goes in
     * place together agrees. */
    fillImageInfo(&imageInfo, pageSize, geometry.pagesPerBlock, pageCount, geometry.cardFlags);
    if (iopWrite(fds[1], &imageInfo, sizeof(imageInfo)) != (s32)sizeof(imageInfo)) {
        abandonOperation(imageFd, chunk, PROGRESS_COMPLETE);
        return;
    }
    finishOperation(OP_WRITE_PS2_IMAGE, imageFd, chunk, unreadable);
}

/* Whether the image file holds exactly pageCount pages of pageSize bytes; says
 * why not when it does not. Leaves the file at its start. */
static s32 imageFitsTheCard(s32 fd, u32 pageSize, u32 pageCount)
{
    u64 cardBytes = (u64)pageSize * pageCount;
    s32 fileBytes = iopLseek(fd, 0, IOP_SEEK_END);
    if (fileBytes < 0) {
        iopPrintf("IOP: readPS2image refused: the image's size cannot be read (%d)\n", fileBytes);
        return 0;
    }
    if ((u64)fileBytes != cardBytes) {
        iopPrintf("IOP: readPS2image refused: the image has %d bytes, the card takes exactly "
                  "%llu (%u pages of %u bytes)\n",
                  fileBytes, (unsigned long long)cardBytes, pageCount, pageSize);
        return 0;
    }
    return iopLseek(fd, 0, IOP_SEEK_SET) == 0;
}

void readPS2image(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_READ_PS2_IMAGE, request, &geometry, fds))
        return;

    s32 imageFd = fds[0];
    s32 port = request->port;
    s32 slot = request->slot;
    u32 pageSize = geometry.pageSize;
    u32 pagesPerBlock = geometry.pagesPerBlock;
    u32 pageCount = geometry.pageCount;
    u8 erased = erasedByteOf(geometry.cardFlags);

    if (!imageFitsTheCard(imageFd, pageSize, pageCount)) {
        refuseOperation(imageFd);
        return;
    }

    EraseFailures eraseFailures;
    u32 eraseProgress = eraseAllBlocks(port, slot, pageCount / pagesPerBlock, pagesPerBlock,
                                       &eraseFailures);
    if (opCardGone) {
        abandonOperation(imageFd, nullptr, eraseProgress);
        return;
    }
    s32 cardFault = eraseFailures.count > 0;

    /* The page write computes its ECC over more than a small page: the bytes
     * past the page hold the erased value. */
    u32 bufferSize = pageBufferSize(pageSize);
    u8 *buffer = (u8 *)allocIopMem(bufferSize);
    if (!buffer) {
        abandonOperation(imageFd, nullptr, eraseProgress);
        return;
    }

    for (u32 page = 0; page < pageCount; page++) {
        memset(buffer, erased, bufferSize);
        /* The image was the right size when the restore began; a file cut
         * short since leaves the rest of the page erased and the page is
         * still written, and nothing at all ends the restore. */
        if (iopRead(imageFd, buffer, (s32)pageSize) <= 0) {
            abandonOperation(imageFd, buffer, progressOf(page, pageCount));
            return;
        }
        if (writePageEccErase(port, slot, page, buffer, pagesPerBlock, pageSize) < 0) {
            if (opCardGone) {
                abandonOperation(imageFd, buffer, opStatus.progress);
                return;
            }
            cardFault = 1;
        }
        publishProgress(progressOf(page, pageCount));
    }

    finishOperation(OP_READ_PS2_IMAGE, imageFd, buffer, cardFault);
}
