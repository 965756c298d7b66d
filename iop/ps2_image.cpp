/* PS2 card images: making an image file of a card, and writing one back */
#include <bit>
#include <cstddef>
#include <cstring>

#include "iop/engine.h"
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
 * chunk at a time. A restore erases the card first, then writes every page
 * with freshly computed ECC spare bytes, so the image needs no spare data.
 *
 * A page the card will not give (after PAGE_READ_ATTEMPTS tries, or past the
 * card's end) is stored as erased bytes and the image still completes, but it
 * is then not a true copy and the operation says so by failing at 1000. A
 * restore in which the card refuses an erase or a page write ends the same
 * way.
 */

#define IMAGE_INFO_MAGIC "MCI2"
#define IMAGE_INFO_MAGIC_SIZE 4
#define IMAGE_CHUNK_SIZE 0x8000
#define PAGE_READ_ATTEMPTS 5
/* The ECC of a page write covers this many bytes of the buffer at least, and
 * ECC_WIDE_COVERAGE bytes for pages larger than ECC_NARROW_COVERAGE. */
#define ECC_NARROW_COVERAGE 512
#define ECC_WIDE_COVERAGE 1024

static_assert(std::endian::native == std::endian::little,
              "the info file is written straight from memory as little-endian");

/* The info file, little-endian, written whole. */
struct ImageInfoHeader {
    char magic[IMAGE_INFO_MAGIC_SIZE]; /* "MCI2", not terminated */
    u16 pageSize;
    u16 pagesPerBlock;
    u32 pageCount;
    u32 cardFlags; /* the 8-bit card flags in the low byte */
};
static_assert(sizeof(ImageInfoHeader) == 16, "the info file is 16 bytes");
static_assert(offsetof(ImageInfoHeader, magic) == 0);
static_assert(offsetof(ImageInfoHeader, pageSize) == 4);
static_assert(offsetof(ImageInfoHeader, pagesPerBlock) == 6);
static_assert(offsetof(ImageInfoHeader, pageCount) == 8);
static_assert(offsetof(ImageInfoHeader, cardFlags) == 12);
static_assert(sizeof(IMAGE_INFO_MAGIC) - 1 == IMAGE_INFO_MAGIC_SIZE);

static ImageInfoHeader imageInfo;

static void fillImageInfo(const OpGeometry *geometry)
{
    memcpy(imageInfo.magic, IMAGE_INFO_MAGIC, IMAGE_INFO_MAGIC_SIZE);
    imageInfo.pageSize = (u16)geometry->pageSize;
    imageInfo.pagesPerBlock = (u16)geometry->pagesPerBlock;
    imageInfo.pageCount = geometry->pageCount;
    imageInfo.cardFlags = (u8)geometry->cardFlags;
}

/* Reads one page into target, retrying at once; 1 when the card gave it. */
static s32 readPageRetrying(s32 port, s32 slot, u32 page, u8 *target)
{
    for (s32 attempt = 0; attempt < PAGE_READ_ATTEMPTS; attempt++) {
        if (ReadPage(port, slot, page, target) == 0)
            return 1;
    }
    return 0;
}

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

    /* The info file is complete before the first page is read, so it stays
     * behind with the full geometry whatever happens to the image. */
    fillImageInfo(&geometry);
    iopWrite(fds[1], &imageInfo, sizeof(imageInfo));
    iopClose(fds[1]);

    u8 *chunk = (u8 *)allocIopMem(IMAGE_CHUNK_SIZE);
    if (!chunk) {
        abandonOperation(imageFd, nullptr, 0);
        return;
    }

    u32 pagesPerChunk = IMAGE_CHUNK_SIZE / pageSize;
    u32 held = 0;
    s32 unreadable = 0;
    for (u32 page = 0; page < pageCount; page++) {
        u8 *target = chunk + held * pageSize;
        if (!readPageRetrying(port, slot, page, target)) {
            memset(target, erased, pageSize);
            iopPrintf("IOP: problem reading page %d\n", (s32)page);
            unreadable = 1;
        }
        held++;
        if (held == pagesPerChunk) {
            if (!writeChunk(imageFd, chunk, held * pageSize)) {
                abandonOperation(imageFd, chunk, progressOf(page, pageCount));
                return;
            }
            held = 0;
        }
        publishProgress(progressOf(page, pageCount));
    }

    if (held > 0 && !writeChunk(imageFd, chunk, held * pageSize)) {
        abandonOperation(imageFd, chunk, PROGRESS_COMPLETE);
        return;
    }
    finishOperation(imageFd, chunk, unreadable);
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
    s32 cardFault = 0;
    u32 lastProgress = 0;

    u32 blocks = pageCount / pagesPerBlock;
    for (u32 block = 0; block < blocks; block++) {
        if (eraseBlockOfPage(port, slot, block * pagesPerBlock, pagesPerBlock) < 0)
            cardFault = 1;
        lastProgress = progressOf(block, blocks);
        publishProgress(lastProgress);
    }

    /* The page write computes its ECC over more than a small page: the bytes
     * past the page hold the erased value. */
    u32 eccCoverage = pageSize > ECC_NARROW_COVERAGE ? ECC_WIDE_COVERAGE : ECC_NARROW_COVERAGE;
    u32 bufferSize = pageSize > eccCoverage ? pageSize : eccCoverage;
    u8 *buffer = (u8 *)allocIopMem(bufferSize);
    if (!buffer) {
        abandonOperation(imageFd, nullptr, lastProgress);
        return;
    }

    for (u32 page = 0; page < pageCount; page++) {
        memset(buffer, erased, bufferSize);
        /* A short read (the end of the image) leaves the rest of the page
         * erased and the page is still written; nothing at all ends it. */
        if (iopRead(imageFd, buffer, (s32)pageSize) <= 0) {
            abandonOperation(imageFd, buffer, progressOf(page, pageCount));
            return;
        }
        if (writePageEccErase(port, slot, page, buffer, pagesPerBlock, pageSize) < 0)
            cardFault = 1;
        publishProgress(progressOf(page, pageCount));
    }

    finishOperation(imageFd, buffer, cardFault);
}
