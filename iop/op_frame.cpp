/* The operation frame: checks before the work, status publication, release */
#include "iop/op_frame.h"

#include <cstring>

#include "iop/busy_flags.h"
#include "iop/card_format/psx_card.h"
#include "iop/card_format/ps2_layout.h"
#include "iop/card_table.h"
#include "iop/memory.h"
#include "iop/operations.h"
#include "platform/iop/iop_console.h"
#include "platform/iop/iop_file.h"

/*
 * Every operation runs inside the same frame. The worker already holds the
 * card driver's I/O lock; the frame refreshes the card table, takes
 * cardTableBusy for the whole operation, chooses the geometry, checks the
 * request against the card table, the bound driver routines and the
 * operation's limits, and opens the operation's files. A request that fails a
 * check is rejected as {0, 1, 1} with nothing touched on the card, and one
 * line on the console says what was refused and why.
 *
 * A forced PS2 geometry serves cards the card table cannot describe. Where
 * the table does describe the card, a forced page size or block size that
 * differs from the card's would address the card wrongly: such a request is
 * refused.
 *
 * What differs between the eight operations is data: the table below.
 */

CardOpStatus opStatus;
volatile s32 statusBusy;
s32 opCardLost;

/* The running operation's card, and whether the operation writes it. */
static s32 opPort;
static s32 opSlot;
static s32 opWritesCard;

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

/* A make-image's files are written: op_files.h makes each as a new file
 * under a pending name and holds an earlier file of its name to replace it. */
#define OPEN_FOR_WRITING (IOP_O_WRONLY | IOP_O_CREAT | IOP_O_TRUNC)
#define OPEN_FOR_READING IOP_O_RDONLY

/* A row names what differs from a PSX operation with no file and no upper
 * limit on its geometry. */
struct OpParticulars {
    OpKind kind;
    const char *name;            /* the operation routine's, in refusals */
    s32 ps2Geometry = 0;         /* 1: page geometry of a PS2 card; 0: PSX frames */
    s32 usesPageSize = 0;        /* PS2: the page size addresses the card */
    s32 forceSkipsType;          /* any nonzero forceGeometry skips the type check */
    u32 routines;                /* RequiredRoutine bits */
    u32 minPageSize;             /* frame size for PSX operations */
    u32 maxPageSize = NO_LIMIT;
    u32 minPagesPerBlock = 0;
    u32 minPageCount = 0;
    u32 maxPageCount = NO_LIMIT;
    s32 checksFramesWritten = 0; /* PSX format: enough frames for its fixed layout */
    u32 fileCount = 0;
    OpFile files[OP_MAX_FILES] = {};
};

static constexpr OpParticulars particulars[] = {
    {
        .kind = OP_WRITE_PS2_IMAGE,
        .name = "writePS2image",
        .ps2Geometry = 1,
        .usesPageSize = 1,
        .forceSkipsType = 1,
        .routines = NEEDS_READ_PAGE,
        .minPageSize = 1,
        .maxPageSize = PS2_IMAGE_CHUNK_SIZE,
        .fileCount = 2,
        .files = {{PATH_IMAGE, OPEN_FOR_WRITING}, {PATH_INFO, OPEN_FOR_WRITING}},
    },
    {
        .kind = OP_READ_PS2_IMAGE,
        .name = "readPS2image",
        .ps2Geometry = 1,
        .usesPageSize = 1,
        .forceSkipsType = 1,
        .routines = NEEDS_WRITE_PAGE | NEEDS_ERASE_BLOCK,
        .minPageSize = 1,
        .minPagesPerBlock = 1,
        .fileCount = 1,
        .files = {{PATH_IMAGE, OPEN_FOR_READING}},
    },
    {
        .kind = OP_WRITE_PSX_IMAGE,
        .name = "writePSXimage",
        .forceSkipsType = 1,
        .routines = NEEDS_READ_FRAME,
        .minPageSize = PSX_FRAME_SIZE,
        .fileCount = 1,
        .files = {{PATH_IMAGE, OPEN_FOR_WRITING}},
    },
    {
        .kind = OP_READ_PSX_IMAGE,
        .name = "readPSXimage",
        .forceSkipsType = 1,
        .routines = NEEDS_WRITE_FRAME,
        .minPageSize = PSX_FRAME_SIZE,
        .fileCount = 1,
        .files = {{PATH_IMAGE, OPEN_FOR_READING}},
    },
    {
        .kind = OP_UNFORMAT_PS2,
        .name = "unformatPS2",
        .ps2Geometry = 1,
        .forceSkipsType = 0, /* the only operation whose type check cannot be skipped */
        .routines = NEEDS_ERASE_BLOCK,
        .minPageSize = 0,
        .minPagesPerBlock = 1,
        /* Blocks past the card's end are still erased (and fail); a page
         * count beyond any card, up to 2^32 pages, would keep the card busy
         * for hours. The format's limit is far above every card. */
        .maxPageCount = PS2_MAX_PAGE_COUNT,
    },
    {
        .kind = OP_UNFORMAT_PSX,
        .name = "unformatPSX",
        .forceSkipsType = 1,
        .routines = NEEDS_WRITE_FRAME,
        .minPageSize = PSX_FRAME_SIZE,
    },
    {
        .kind = OP_FORMAT_PS2,
        .name = "formatPS2",
        .ps2Geometry = 1,
        .usesPageSize = 1,
        .forceSkipsType = 1,
        .routines = NEEDS_ERASE_BLOCK | NEEDS_READ_PAGE | NEEDS_WRITE_PAGE,
        .minPageSize = 1,
        .minPagesPerBlock = 1,
        .minPageCount = 1,
        .maxPageCount = PS2_MAX_PAGE_COUNT,
    },
    {
        .kind = OP_FORMAT_PSX,
        .name = "formatPSX",
        .forceSkipsType = 1,
        .routines = NEEDS_WRITE_FRAME,
        .minPageSize = PSX_FRAME_SIZE,
        .checksFramesWritten = 1,
    },
};
static_assert(sizeof(particulars) / sizeof(particulars[0]) == OP_KIND_COUNT,
              "one row per operation");

static constexpr bool particularsInKindOrder()
{
    for (u32 i = 0; i < OP_KIND_COUNT; i++)
        if (particulars[i].kind != (OpKind)i)
            return false;
    return true;
}
static_assert(particularsInKindOrder(), "indexed by OpKind");


static void selectGeometry(const OpParticulars *op, const CardInfo *entry,
                           const CardOpRequest *request, OpGeometry *geometry)
{
    s32 forced = request->forceGeometry == CARD_FORCE_GEOMETRY;
    geometry->cardPages = entry->cardType == CARD_TYPE_PS2 ? entry->pageCount : 0;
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

struct RoutineName {
    u32 routine;
    const char *name;
};

static const RoutineName routineNames[] = {
    {NEEDS_READ_PAGE, "ReadPage"},       {NEEDS_WRITE_PAGE, "WritePage"},
    {NEEDS_ERASE_BLOCK, "EraseBlock"},   {NEEDS_READ_FRAME, "ReadPSXPage"},
    {NEEDS_WRITE_FRAME, "WritePSXPage"},
};

static s32 isBound(u32 routine)
{
    switch (routine) {
    case NEEDS_READ_PAGE:
        return ReadPage != nullptr;
    case NEEDS_WRITE_PAGE:
        return WritePage != nullptr;
    case NEEDS_ERASE_BLOCK:
        return EraseBlock != nullptr;
    case NEEDS_READ_FRAME:
        return ReadPSXPage != nullptr;
    default:
        return WritePSXPage != nullptr;
    }
}

static s32 routinesBound(const OpParticulars *op)
{
    for (const RoutineName &each : routineNames) {
        if ((op->routines & each.routine) && !isBound(each.routine)) {
            iopPrintf("IOP: %s refused: the card driver has no %s routine\n", op->name, each.name);
            return 0;
        }
    }
    return 1;
}

static s32 withinLimits(const OpParticulars *op, const CardOpRequest *request,
                        const OpGeometry *geometry)
{
    const char *unit = op->ps2Geometry ? "page" : "frame";
    if (geometry->pageSize < op->minPageSize || geometry->pageSize > op->maxPageSize) {
        if (op->maxPageSize == NO_LIMIT)
            iopPrintf("IOP: %s refused: a %s size of %u is below %u\n", op->name, unit,
                      geometry->pageSize, op->minPageSize);
        else
            iopPrintf("IOP: %s refused: a %s size of %u is outside %u to %u\n", op->name, unit,
                      geometry->pageSize, op->minPageSize, op->maxPageSize);
        return 0;
    }
    if (geometry->pagesPerBlock < op->minPagesPerBlock) {
        iopPrintf("IOP: %s refused: %u pages per block\n", op->name, geometry->pagesPerBlock);
        return 0;
    }
    if (geometry->pageCount < op->minPageCount || geometry->pageCount > op->maxPageCount) {
        iopPrintf("IOP: %s refused: %u pages is outside %u to %u\n", op->name,
                  geometry->pageCount, op->minPageCount, op->maxPageCount);
        return 0;
    }
    if (op->checksFramesWritten) {
        u32 frames = request->quick ? (u32)PSX_QUICK_FORMAT_FRAMES : geometry->pageCount;
        if (frames < PSX_FORMAT_FIXED_FRAMES) {
            iopPrintf("IOP: %s refused: %u frames cannot hold the card's first %u\n", op->name,
                      frames, PSX_FORMAT_FIXED_FRAMES);
            return 0;
        }
    }
    return 1;
}

/* A forced geometry may stand in for what the card table cannot say, never
 * against what it says. */
static s32 matchesTheCard(const OpParticulars *op, const CardInfo *entry,
                          const CardOpRequest *request, const OpGeometry *geometry)
{
    if (!op->ps2Geometry || request->forceGeometry != CARD_FORCE_GEOMETRY ||
        entry->cardType != CARD_TYPE_PS2)
        return 1;
    s32 pageSizeDiffers = op->usesPageSize && geometry->pageSize != entry->pageSize;
    if (!pageSizeDiffers && geometry->pagesPerBlock == entry->pagesPerBlock)
        return 1;
    iopPrintf("IOP: %s refused: the forced geometry (%u-byte pages, %u pages per block) does not "
              "match the card in port %d (%u-byte pages, %u pages per block)\n",
              op->name, geometry->pageSize, geometry->pagesPerBlock, request->port,
              (u32)entry->pageSize, (u32)entry->pagesPerBlock);
    return 0;
}

/* A path from the EE must end within its field; one that does not cannot be
 * opened, rather than being read past the field's end. */
static s32 endsInField(const OpParticulars *op, const char *field)
{
    if (memchr(field, '\0', CARD_PATH_SIZE))
        return 1;
    iopPrintf("IOP: %s refused: a path does not end within its %u bytes\n", op->name,
              (u32)CARD_PATH_SIZE);
    return 0;
}

static constexpr s32 writesFile(const OpFile *file) { return (file->flags & IOP_O_CREAT) != 0; }

/* An operation's files are all read (a restore) or all written (a make-image). */
static constexpr bool filesAllReadOrAllWritten()
{
    for (const OpParticulars &op : particulars)
        for (u32 i = 1; i < op.fileCount; i++)
            if (writesFile(&op.files[i]) != writesFile(&op.files[0]))
                return false;
    return true;
}
static_assert(filesAllReadOrAllWritten(), "a row's files are all read or all written");

/* Opens the operation's files once every path has been checked: a restore's
 * image to read, or a make-image's files (op_files.h). */
static s32 openFiles(const OpParticulars *op, const CardOpRequest *request,
                     s32 fds[OP_MAX_FILES])
{
    const char *paths[OP_MAX_FILES];
    for (u32 i = 0; i < op->fileCount; i++) {
        paths[i] = op->files[i].path == PATH_IMAGE ? request->imagePath : request->infoPath;
        if (!endsInField(op, paths[i]))
            return 0;
    }
    if (op->fileCount == 0)
        return 1;
    if (!writesFile(&op->files[0]))
        return openFileToRead(op->name, paths[0], op->files[0].flags, &fds[0]);
    return openPendingFiles(op->name, paths, op->fileCount, fds);
}
static s32 checkRequestAndOpenFiles(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                      s32 fds[OP_MAX_FILES])
{
    const OpParticulars *op = &particulars[kind];
    if (request->port < 0 || request->port >= CARD_PORT_COUNT) {
        iopPrintf("IOP: %s refused: there is no port %d\n", op->name, request->port);
        return 0;
    }

    CardInfo entry;
    memcpy(&entry, cardTable + (u32)request->port * sizeof(CardInfo), sizeof(entry));
    selectGeometry(op, &entry, request, geometry);

    s32 typeMatches = entry.cardType != CARD_TYPE_NONE && entry.cardType == request->cardType;
    if (!typeMatches && !(op->forceSkipsType && request->forceGeometry != CARD_FORCE_NONE)) {
        if (entry.cardType == CARD_TYPE_NONE)
            iopPrintf("IOP: %s refused: port %d holds no card\n", op->name, request->port);
        else
            iopPrintf("IOP: %s refused: the card in port %d is of type %d, not %d\n", op->name,
                      request->port, entry.cardType, request->cardType);
        return 0;
    }
    if (!routinesBound(op))
        return 0;
    if (!withinLimits(op, request, geometry))
        return 0;
    if (!matchesTheCard(op, &entry, request, geometry))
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
    opCardLost = 0;
    opWritesCard = 0;

    /* The worker holds the card I/O lock already; the refresh takes only
     * cardTableBusy, and gives it back before the frame takes it to keep. */
    refreshCardTable();
    takeBusyFlag(&cardTableBusy, BUSY_WAIT_US);

    if (!checkRequestAndOpenFiles(kind, request, geometry, fds)) {
        publishRejection();
        releaseBusyFlag(&cardTableBusy);
        return 0;
    }
    opPort = request->port;
    opSlot = request->slot;
    opWritesCard =
        (particulars[kind].routines & (NEEDS_WRITE_PAGE | NEEDS_ERASE_BLOCK | NEEDS_WRITE_FRAME)) != 0;
    return 1;
}

void *allocOpBuffer(OpKind kind, const char *what, u32 size)
{
    void *buffer = allocIopMem(size);
    if (!buffer)
        iopPrintf("IOP: %s failed: no memory for the %u-byte %s\n", particulars[kind].name, size,
                  what);
    return buffer;
}

u8 *beginFrameOperation(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                        s32 fds[OP_MAX_FILES])
{
    if (!beginOperation(kind, request, geometry, fds))
        return nullptr;
    u8 *frame = (u8 *)allocOpBuffer(kind, "frame buffer", geometry->pageSize);
    if (!frame)
        abandonOperation(fds[0], nullptr, 0);
    return frame;
}

/* Whether the card holds every write the operation gave it: the driver's
 * flush (when it has one) has written them all. A card lost there is said on
 * the console. */
static s32 cardHoldsTheWrites(void)
{
    if (!FlushCard)
        return 1;
    s32 result = FlushCard(opPort, opSlot);
    if (result == CARD_DRIVER_OK)
        return 1;
    if (!cardLostBy(opPort, result))
        iopPrintf("IOP: the card in port %d did not take its last writes (%d)\n", opPort, result);
    return 0;
}

/* The frame's last step: makes sure the card holds what an operation that
 * writes it wrote (a card lost by then fails the operation where its progress
 * stood), puts a make-image's pending files in place, or removes them when
 * the operation failed (a file that cannot be put in place fails it), closes
 * the operation's file (fd 0 or below: none), frees its buffer (may be null),
 * publishes the final status, waiting sleepUs between tries for statusBusy,
 * and releases cardTableBusy. */
static void endOperation(s32 fd, void *buffer, u32 sleepUs, u32 progress, u32 failed)
{
    if (opWritesCard && !opCardLost && !cardHoldsTheWrites() && !failed) {
        failed = 1;
        progress = opStatus.progress;
    }
    if (fd > 0 && !isPendingFd(fd))
        iopClose(fd);
    if (!endPendingFiles(!failed))
        failed = 1;
    if (buffer)
        freeIopMem(buffer);
    takeBusyFlag(&statusBusy, sleepUs);
    opStatus.progress = progress;
    opStatus.finished = 1;
    opStatus.failed = failed;
    releaseBusyFlag(&statusBusy);
    releaseBusyFlag(&cardTableBusy);
}

void refuseOperation(s32 fd)
{
    abandonOperation(fd, nullptr, 0);
}

void abandonOperation(s32 fd, void *buffer, u32 progress)
{
    endOperation(fd, buffer, STATUS_WRITE_WAIT_US, progress, 1);
}

void finishOperation(OpKind kind, s32 fd, void *buffer, s32 cardFault)
{
    u32 wait = particulars[kind].fileCount > 0 ? STATUS_WRITE_WAIT_US : FINAL_STATUS_WAIT_US;
    endOperation(fd, buffer, wait, PROGRESS_COMPLETE, cardFault ? 1 : 0);
}

#define ERASED_BYTE 0xFF
#define ERASED_BYTE_FLAGGED 0x00

u8 erasedByteOf(u32 cardFlags)
{
    return (cardFlags & CARD_FLAG_ERASED_ZERO) ? ERASED_BYTE_FLAGGED : ERASED_BYTE;
}

s32 cardLostBy(s32 port, s32 result)
{
    if (result != CARD_DRIVER_CARD_CHANGED && result != CARD_DRIVER_HOST_REFUSED)
        return 0;
    if (opCardLost)
        return 1;
    opCardLost = 1;
    if (result == CARD_DRIVER_CARD_CHANGED)
        iopPrintf("IOP: the card in port %d was pulled out or changed: the operation stops\n",
                  port);
    else
        iopPrintf("IOP: a write to the card in port %d was refused: the operation stops\n", port);
    return 1;
}

void sayImageStopped(const char *operation, const char *unit, u32 index, u32 count, s32 got)
{
    if (got >= 0)
        iopPrintf("IOP: %s failed: the image file ended after %u of its %u %ss: it was cut short "
                  "while the card was written\n",
                  operation, index, count, unit);
    else
        iopPrintf("IOP: %s failed: the image file could not be read after %u of its %u %ss: "
                  "%s\n",
                  operation, index, count, unit, fileErrorText(got));
}

void publishProgress(u32 progress)
{
    takeBusyFlag(&statusBusy, STATUS_WRITE_WAIT_US);
    opStatus.progress = progress;
    releaseBusyFlag(&statusBusy);
}

u32 progressOf(u32 index, u32 count)
{
    if (count == 0)
        return 0;
    /* Wide enough that counts past 4,294,967 items do not wrap. */
    return (u32)((u64)index * PROGRESS_COMPLETE / count);
}
