/* The operation frame: checks before the work, status publication, release */
#include <cstring>

#include "iop/engine.h"
#include "platform/iop/iop_file.h"
#include "platform/iop/iop_kernel.h"

/*
 * Every operation runs inside the same frame. The worker already holds the
 * card driver's I/O lock; the frame refreshes the card table, takes
 * cardTableBusy for the whole operation, chooses the geometry, checks the
 * request against the card table, the bound driver routines and the
 * operation's limits, and opens the operation's files. A request that fails a
 * check is rejected as {0, 1, 1} with nothing touched on the card.
 *
 * What differs between the eight operations is data: the table below.
 */

CardOpStatus opStatus;
volatile s32 statusBusy;

#define CARD_TABLE_WAIT_US 100011
#define STATUS_WRITE_WAIT_US 10000
/* The final status of a format or unformat waits less for statusBusy. */
#define CARD_WORK_FINAL_WAIT_US 1000

#define NO_LIMIT 0xFFFFFFFFu

enum RequiredRoutine {
    NEEDS_READ_PAGE = 1 << 0,
    NEEDS_WRITE_PAGE = 1 << 1,
    NEEDS_ERASE_BLOCK = 1 << 2,
    NEEDS_READ_FRAME = 1 << 3,
    NEEDS_WRITE_FRAME = 1 << 4,
};

enum RequestPath { PATH_IMAGE, PATH_INFO };

struct OpFile {
    RequestPath path;
    s32 flags;
};

#define OPEN_FOR_WRITING (IOP_O_WRONLY | IOP_O_CREAT | IOP_O_TRUNC)
#define OPEN_FOR_READING IOP_O_RDONLY

struct OpParticulars {
    s32 ps2Geometry;     /* 1: page geometry of a PS2 card; 0: PSX frames */
    s32 forceSkipsType;  /* any nonzero forceGeometry skips the type check */
    u32 routines;        /* RequiredRoutine bits */
    u32 minPageSize;     /* frame size for PSX operations */
    u32 maxPageSize;
    u32 minPagesPerBlock;
    u32 minPageCount;
    u32 maxPageCount;
    s32 checksFramesWritten; /* PSX format: enough frames for its fixed layout */
    u32 fileCount;
    OpFile files[OP_MAX_FILES];
};

/* The largest page a make-image's chunk buffer holds. */
#define IMAGE_CHUNK_BYTES 32768
/* Beyond this the PS2 format's indirect FAT list would overflow. */
#define FORMAT_MAX_PAGE_COUNT 2097152

static const OpParticulars particulars[] = {
    /* OP_WRITE_PS2_IMAGE */
    {1, 1, NEEDS_READ_PAGE, 1, IMAGE_CHUNK_BYTES, 0, 0, NO_LIMIT, 0, 2,
     {{PATH_IMAGE, OPEN_FOR_WRITING}, {PATH_INFO, OPEN_FOR_WRITING}}},
    /* OP_READ_PS2_IMAGE */
    {1, 1, NEEDS_WRITE_PAGE | NEEDS_ERASE_BLOCK, 1, NO_LIMIT, 1, 0, NO_LIMIT, 0, 1,
     {{PATH_IMAGE, OPEN_FOR_READING}, {}}},
    /* OP_WRITE_PSX_IMAGE */
    {0, 1, NEEDS_READ_FRAME, PSX_FRAME_SIZE, NO_LIMIT, 0, 0, NO_LIMIT, 0, 1,
     {{PATH_IMAGE, OPEN_FOR_WRITING}, {}}},
    /* OP_READ_PSX_IMAGE */
    {0, 1, NEEDS_WRITE_FRAME, PSX_FRAME_SIZE, NO_LIMIT, 0, 0, NO_LIMIT, 0, 1,
     {{PATH_IMAGE, OPEN_FOR_READING}, {}}},
    /* OP_UNFORMAT_PS2: the only operation whose type check cannot be skipped */
    {1, 0, NEEDS_ERASE_BLOCK, 0, NO_LIMIT, 1, 0, NO_LIMIT, 0, 0, {}},
    /* OP_UNFORMAT_PSX */
    {0, 1, NEEDS_WRITE_FRAME, PSX_FRAME_SIZE, NO_LIMIT, 0, 0, NO_LIMIT, 0, 0, {}},
    /* OP_FORMAT_PS2 */
    {1, 1, NEEDS_ERASE_BLOCK | NEEDS_READ_PAGE | NEEDS_WRITE_PAGE, 1, NO_LIMIT, 1, 1,
     FORMAT_MAX_PAGE_COUNT, 0, 0, {}},
    /* OP_FORMAT_PSX */
    {0, 1, NEEDS_WRITE_FRAME, PSX_FRAME_SIZE, NO_LIMIT, 0, 0, NO_LIMIT, 1, 0, {}},
};
static_assert(sizeof(particulars) / sizeof(particulars[0]) == OP_FORMAT_PSX + 1,
              "one row per operation");

/* The operation the worker runs. */
static OpKind runningKind;

void takeBusyFlag(volatile s32 *flag, u32 sleepUs)
{
    /* The IOP has one core and a thread gives it up only where it waits, so
     * nothing else runs between the test that ends this loop and the set. */
    while (*flag != 0)
        iopDelayThread(sleepUs);
    *flag = 1;
}

void releaseBusyFlag(volatile s32 *flag)
{
    *flag = 0;
}

static void selectGeometry(const OpParticulars *op, const CardInfo *entry,
                           const CardOpRequest *request, OpGeometry *geometry)
{
    s32 forced = request->forceGeometry == CARD_FORCE_GEOMETRY;
    geometry->pageSize = entry->pageSize;
    geometry->pagesPerBlock = entry->pagesPerBlock;
    geometry->pageCount = entry->pageCount;
    geometry->cardFlags = entry->cardFlags;
    if (op->ps2Geometry) {
        if (forced) { /* the low bits of the request's fields */
            geometry->pageSize = (u16)request->pageSize;
            geometry->pagesPerBlock = (u16)request->pagesPerBlock;
            geometry->cardFlags = (u8)request->cardFlags;
        }
        if (request->pageCount != 0)
            geometry->pageCount = request->pageCount;
    } else if (forced) {
        geometry->pageSize = PSX_FRAME_SIZE;
        geometry->pageCount = PSX_CARD_FRAMES;
    }
}

static s32 routinesBound(u32 routines)
{
    if ((routines & NEEDS_READ_PAGE) && !ReadPage)
        return 0;
    if ((routines & NEEDS_WRITE_PAGE) && !WritePage)
        return 0;
    if ((routines & NEEDS_ERASE_BLOCK) && !EraseBlock)
        return 0;
    if ((routines & NEEDS_READ_FRAME) && !ReadPSXPage)
        return 0;
    if ((routines & NEEDS_WRITE_FRAME) && !WritePSXPage)
        return 0;
    return 1;
}

static s32 withinLimits(const OpParticulars *op, const CardOpRequest *request,
                        const OpGeometry *geometry)
{
    if (geometry->pageSize < op->minPageSize || geometry->pageSize > op->maxPageSize)
        return 0;
    if (geometry->pagesPerBlock < op->minPagesPerBlock)
        return 0;
    if (geometry->pageCount < op->minPageCount || geometry->pageCount > op->maxPageCount)
        return 0;
    if (op->checksFramesWritten) {
        u32 frames = request->quick ? (u32)PSX_QUICK_FORMAT_FRAMES : geometry->pageCount;
        if (frames < PSX_FORMAT_FIXED_FRAMES)
            return 0;
    }
    return 1;
}

/* A path from the EE must end within its field; one that does not cannot be
 * opened, rather than being read past the field's end. */
static s32 openRequestPath(const char *field, s32 flags)
{
    if (!memchr(field, '\0', CARD_PATH_SIZE))
        return -1;
    return iopOpen(field, flags, 0);
}

static s32 openFiles(const OpParticulars *op, const CardOpRequest *request,
                     s32 fds[OP_MAX_FILES])
{
    for (u32 i = 0; i < op->fileCount; i++) {
        const char *path =
            op->files[i].path == PATH_IMAGE ? request->imagePath : request->infoPath;
        fds[i] = openRequestPath(path, op->files[i].flags);
        if (fds[i] <= 0) {
            for (u32 j = 0; j < i; j++) {
                iopClose(fds[j]);
                fds[j] = -1;
            }
            fds[i] = -1;
            return 0;
        }
    }
    return 1;
}

static s32 acceptable(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                      s32 fds[OP_MAX_FILES])
{
    const OpParticulars *op = &particulars[kind];
    if (request->port < 0 || request->port >= CARD_PORT_COUNT)
        return 0;

    CardInfo entry;
    memcpy(&entry, cardTable + (u32)request->port * sizeof(CardInfo), sizeof(entry));
    selectGeometry(op, &entry, request, geometry);

    s32 typeMatches = entry.cardType != CARD_TYPE_NONE && entry.cardType == request->cardType;
    if (!typeMatches && !(op->forceSkipsType && request->forceGeometry != CARD_FORCE_NONE))
        return 0;
    if (!routinesBound(op->routines))
        return 0;
    if (!withinLimits(op, request, geometry))
        return 0;
    return openFiles(op, request, fds);
}

/* A rejection marks the status finished and failed and leaves progress at
 * the 0 that accepting the request set. */
static void publishRejection(void)
{
    takeBusyFlag(&statusBusy, STATUS_WRITE_WAIT_US);
    opStatus.finished = 1;
    opStatus.failed = 1;
    releaseBusyFlag(&statusBusy);
}

s32 beginOperation(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                   s32 fds[OP_MAX_FILES])
{
    for (u32 i = 0; i < OP_MAX_FILES; i++)
        fds[i] = -1;
    memset(geometry, 0, sizeof(*geometry));

    /* The worker holds the card I/O lock already; the refresh takes only
     * cardTableBusy, and gives it back before the frame takes it to keep. */
    runningKind = kind;
    refreshCardTable();
    takeBusyFlag(&cardTableBusy, CARD_TABLE_WAIT_US);

    if (!acceptable(kind, request, geometry, fds)) {
        publishRejection();
        releaseBusyFlag(&cardTableBusy);
        return 0;
    }
    return 1;
}

void endOperation(void)
{
    releaseBusyFlag(&cardTableBusy);
}

void abandonOperation(s32 fd, void *buffer, u32 progress)
{
    if (fd > 0)
        iopClose(fd);
    if (buffer)
        freeIopMem(buffer);
    publishFinal(progress, 1);
    endOperation();
}


#define ERASED_BYTE 0xFF
#define ERASED_BYTE_FLAGGED 0x00

u8 erasedByteOf(u32 cardFlags)
{
    return (cardFlags & CARD_FLAG_ERASED_ZERO) ? ERASED_BYTE_FLAGGED : ERASED_BYTE;
}

void publishProgress(u32 progress)
{
    takeBusyFlag(&statusBusy, STATUS_WRITE_WAIT_US);
    opStatus.progress = progress;
    releaseBusyFlag(&statusBusy);
}

static void publishFinalWaiting(u32 sleepUs, u32 progress, u32 failed)
{
    takeBusyFlag(&statusBusy, sleepUs);
    opStatus.progress = progress;
    opStatus.finished = 1;
    opStatus.failed = failed;
    releaseBusyFlag(&statusBusy);
}

void publishFinal(u32 progress, u32 failed)
{
    publishFinalWaiting(STATUS_WRITE_WAIT_US, progress, failed);
}


void finishOperation(s32 fd, void *buffer, s32 cardFault)
{
    if (fd > 0)
        iopClose(fd);
    if (buffer)
        freeIopMem(buffer);
    u32 wait = particulars[runningKind].fileCount > 0 ? STATUS_WRITE_WAIT_US : CARD_WORK_FINAL_WAIT_US;
    publishFinalWaiting(wait, PROGRESS_COMPLETE, cardFault ? 1 : 0);
    endOperation();
}

u32 progressOf(u32 index, u32 count)
{
    if (count == 0)
        return 0;
    /* Wide enough that counts past 4,294,967 items do not wrap. */
    return (u32)((u64)index * PROGRESS_COMPLETE / count);
}
