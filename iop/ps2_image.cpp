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
 * the card's, and is refused with the card untouched. An image that stops
 * giving whole pages while it is restored (cut short by another program, or
 * a read error) fails the restore at the page it stopped, saying so.
 */

static ImageInfoHeader imageInfo;

/* A make-image at work: the card it reads, the page buffer each page lands
 * in, and the chunk the pages gather in before they go to the image file. */
struct ImageMaking {
    s32 port;
    s32 slot;
    s32 imageFd;
    u32 pageSize;
    u32 pageCount;
    u32 cardPages;    /* past these, a page that cannot be read ends the image */
    u8 erased;
    u32 pageBytes;    /* of the page buffer */
    u8 *pageBuffer;
    u8 *chunk;
    u32 pagesPerChunk;
    u32 held;         /* pages in the chunk */
    s32 unreadable;   /* a page was stored as erased bytes */
};

/* Writes the first `bytes` of the chunk; 1 when the file took all of them. */
static s32 writeChunk(s32 fd, const u8 *chunk, u32 bytes)
{
    return iopWrite(fd, chunk, (s32)bytes) == (s32)bytes;
}

/* The chunk, then the page buffer; 0 when either cannot be had (said on the
 * console), with neither held. */
static s32 allocImageBuffers(ImageMaking *m)
{
    m->chunk = (u8 *)allocOpBuffer(OP_WRITE_PS2_IMAGE, "chunk buffer", PS2_IMAGE_CHUNK_SIZE);
    if (!m->chunk)
        return 0;
    m->pageBuffer = (u8 *)allocOpBuffer(OP_WRITE_PS2_IMAGE, "page buffer", m->pageBytes);
    if (!m->pageBuffer) {
        freeIopMem(m->chunk);
        return 0;
    }
    return 1;
}

/* Reads the page into the page buffer; a page the card will not give is
 * stored as erased bytes. Returns 0 when the image ends here: the card is
 * gone, or the page lies past the card's end. */
static s32 readImagePage(ImageMaking *m, u32 page)
{
    memset(m->pageBuffer, m->erased, m->pageBytes);
    if (readRetrying(ReadPage, m->port, m->slot, page, m->pageBuffer))
        return 1;
    if (opCardLost)
        return 0;
    if (page >= m->cardPages) {
        iopPrintf("IOP: writePS2image stopped: page %u, past the card's %u pages, cannot "
                  "be read\n",
                  page, m->cardPages);
        return 0;
    }
    memset(m->pageBuffer, m->erased, m->pageSize);
    iopPrintf("IOP: problem reading page %d\n", (s32)page);
    m->unreadable = 1;
    return 1;
}

/* Adds the page buffer's page to the chunk, and a full chunk to the file; 0
 * when the file did not take it. */
static s32 holdPage(ImageMaking *m)
{
    memcpy(m->chunk + m->held * m->pageSize, m->pageBuffer, m->pageSize);
    m->held++;
    if (m->held < m->pagesPerChunk)
        return 1;
    if (!writeChunk(m->imageFd, m->chunk, m->held * m->pageSize))
        return 0;
    m->held = 0;
    return 1;
}

/* Reads every page into the chunk, writing each chunk that fills up; the
 * pages of the last one stay in it. Returns 0 when the image stopped short,
 * with the progress it stopped at in *stoppedAt. */
static s32 copyPages(ImageMaking *m, u32 *stoppedAt)
{
    for (u32 page = 0; page < m->pageCount; page++) {
        if (!readImagePage(m, page)) {
            if (opCardLost) {
                *stoppedAt = opStatus.progress;
                return 0;
            }
            /* The pages read so far go to the file; the image fails
             * whether or not they fit. */
            if (m->held > 0)
                writeChunk(m->imageFd, m->chunk, m->held * m->pageSize);
            *stoppedAt = progressOf(page, m->pageCount);
            return 0;
        }
        if (!holdPage(m)) {
            *stoppedAt = progressOf(page, m->pageCount);
            return 0;
        }
        publishProgress(progressOf(page, m->pageCount));
    }
    return 1;
}

/* The pages still in the chunk, then the info file, once the image holds
 * every page: what goes in place together agrees. 1 when both were written. */
static s32 writeLastChunkAndInfo(const ImageMaking *m, s32 infoFd, const OpGeometry *geometry)
{
    if (m->held > 0 && !writeChunk(m->imageFd, m->chunk, m->held * m->pageSize))
        return 0;
    fillImageInfo(&imageInfo, m->pageSize, geometry->pagesPerBlock, m->pageCount,
                  geometry->cardFlags);
    return iopWrite(infoFd, &imageInfo, sizeof(imageInfo)) == (s32)sizeof(imageInfo);
}

void writePS2image(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_WRITE_PS2_IMAGE, request, &geometry, fds))
        return;

    ImageMaking m;
    m.port = request->port;
    m.slot = request->slot;
    m.imageFd = fds[0];
    m.pageSize = geometry.pageSize;
    m.pageCount = geometry.pageCount;
    m.cardPages = geometry.cardPages;
    m.erased = erasedByteOf(geometry.cardFlags);
    m.pageBytes = pageBufferSize(geometry.pageSize);
    m.pagesPerChunk = PS2_IMAGE_CHUNK_SIZE / geometry.pageSize;
    m.held = 0;
    m.unreadable = 0;
    if (!allocImageBuffers(&m)) {
        abandonOperation(m.imageFd, nullptr, 0);
        return;
    }

    u32 stoppedAt = 0;
    s32 copied = copyPages(&m, &stoppedAt);
    freeIopMem(m.pageBuffer);
    if (!copied) {
        abandonOperation(m.imageFd, m.chunk, stoppedAt);
        return;
    }
    if (!writeLastChunkAndInfo(&m, fds[1], &geometry)) {
        abandonOperation(m.imageFd, m.chunk, PROGRESS_COMPLETE);
        return;
    }
    finishOperation(OP_WRITE_PS2_IMAGE, m.imageFd, m.chunk, m.unreadable);
}

/* Whether the image file holds exactly pageCount pages of pageSize bytes; says
 * why not when it does not. Leaves the file at its start. */
static s32 imageFitsTheCard(s32 fd, u32 pageSize, u32 pageCount)
{
    u64 cardBytes = (u64)pageSize * pageCount;
    s32 fileBytes = iopLseek(fd, 0, IOP_SEEK_END);
    if (fileBytes < 0) {
        iopPrintf("IOP: readPS2image refused: the image's size cannot be read: %s\n",
                  fileErrorText(fileBytes));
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
    if (opCardLost) {
        abandonOperation(imageFd, nullptr, eraseProgress);
        return;
    }
    s32 cardFault = eraseFailures.count > 0;

    /* The page write computes its ECC over more than a small page: the bytes
     * past the page hold the erased value. */
    u32 bufferSize = pageBufferSize(pageSize);
    u8 *buffer = (u8 *)allocOpBuffer(OP_READ_PS2_IMAGE, "page buffer", bufferSize);
    if (!buffer) {
        abandonOperation(imageFd, nullptr, eraseProgress);
        return;
    }

    for (u32 page = 0; page < pageCount; page++) {
        memset(buffer, erased, bufferSize);
        /* The image was the right size when the restore began. */
        s32 got = iopRead(imageFd, buffer, (s32)pageSize);
        if (got != (s32)pageSize) {
            sayImageStopped("readPS2image", "page", page, pageCount, got);
            abandonOperation(imageFd, buffer, progressOf(page, pageCount));
            return;
        }
        if (writePageEccErase(port, slot, page, buffer, pagesPerBlock, pageSize) < 0) {
            if (opCardLost) {
                abandonOperation(imageFd, buffer, opStatus.progress);
                return;
            }
            cardFault = 1;
        }
        publishProgress(progressOf(page, pageCount));
    }

    finishOperation(OP_READ_PS2_IMAGE, imageFd, buffer, cardFault);
}
