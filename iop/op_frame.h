/* The operation frame: the checks before an operation's work, its status, and its end */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"

extern "C" {

/* The status the EE polls, under statusBusy. */
extern CardOpStatus opStatus;
extern volatile s32 statusBusy;

enum OpKind {
    OP_WRITE_PS2_IMAGE,
    OP_READ_PS2_IMAGE,
    OP_WRITE_PSX_IMAGE,
    OP_READ_PSX_IMAGE,
    OP_UNFORMAT_PS2,
    OP_UNFORMAT_PSX,
    OP_FORMAT_PS2,
    OP_FORMAT_PSX,
};
#define OP_KIND_COUNT (OP_FORMAT_PSX + 1)

/* Geometry an operation works with, chosen by the frame. PSX operations use
 * pageSize as the frame size and pageCount as the frame count. */
struct OpGeometry {
    u32 pageSize;
    u32 pagesPerBlock;
    u32 pageCount;
    u32 cardFlags;
    u32 cardPages; /* pages the card table says the PS2 card holds; 0: not a known PS2 card */
};

#define OP_MAX_FILES 2

/* Progress is in permille; a finished operation reports this much. */
#define PROGRESS_COMPLETE 1000

/* Runs the frame's opening steps for an operation: refresh of the card table,
 * cardTableBusy taken, port, geometry, type, driver routines, geometry limits
 * and files (fds[0] the image file, fds[1] the info file, when the operation
 * has them). Returns 1 when the work may begin, with cardTableBusy held; 0
 * when the request was rejected, with {0, 1, 1} published and the flag
 * released. */
s32 beginOperation(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                   s32 fds[OP_MAX_FILES]);
/* beginOperation for a PSX operation, then its one buffer of a frame
 * (geometry->pageSize bytes). Returns the buffer; null when the request was
 * rejected or no memory was left, the operation having then ended. */
u8 *beginFrameOperation(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                        s32 fds[OP_MAX_FILES]);
/* A request the operation itself refuses after the frame's checks (having
 * said why): closes its file (fd 0 or below: none), publishes {0, 1, 1} and
 * releases cardTableBusy. */
void refuseOperation(s32 fd);
/* Ends an operation that failed during its work: closes its file (fd 0 or
 * below: none), frees its buffer (may be null), publishes {progress, 1, 1}
 * and releases cardTableBusy. */
void abandonOperation(s32 fd, void *buffer, u32 progress);
/* Ends an operation whose work is done: closes its file and frees its buffer
 * as abandonOperation does, publishes success, or {1000, 1, 1} when the card
 * or the image does not hold what was asked (a driver read, write or erase
 * failed), waiting on statusBusy as long as the operation's kind says, and
 * releases cardTableBusy. */
void finishOperation(OpKind kind, s32 fd, void *buffer, s32 cardFault);

/* Status publication under statusBusy. */
void publishProgress(u32 progress);
/* progress = index * 1000 / count, rounded down; 0 for no items. */
u32 progressOf(u32 index, u32 count);

/* The byte an erased PS2 page reads as under these card flags. */
u8 erasedByteOf(u32 cardFlags);

} /* extern "C" */
