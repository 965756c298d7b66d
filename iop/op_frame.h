/* The operation frame: the checks before an operation's work, its status, and its end */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"
#include "iop/op_files.h"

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

/* Progress is in permille; a finished operation reports this much. */
#define PROGRESS_COMPLETE 1000

/* Runs the frame's opening steps for an operation: refresh of the card table,
 * cardTableBusy taken, port, geometry, type, driver routines, geometry limits
 * and files (fds[0] the image file, fds[1] the info file, when the operation
 * has them; a make-image's under their pending names, which the frame puts in
 * place or removes at the operation's end and closes). Returns 1 when the work
 * may begin, with cardTableBusy held; 0 when the request was rejected, with
 * {0, 1, 1} published and the flag released. A file another program holds
 * (a make-image holds its earlier files and its new ones) is refused as in
 * use. */
s32 beginOperation(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                   s32 fds[OP_MAX_FILES]);
/* A work buffer of the operation from IOP memory: null when none is left,
 * and one line on the console then names the operation, the buffer (`what`,
 * e.g. "page buffer") and its size. The caller ends the operation. */
void *allocOpBuffer(OpKind kind, const char *what, u32 size);
/* beginOperation for a PSX operation, then its one buffer of a frame
 * (geometry->pageSize bytes). Returns the buffer; null when the request was
 * rejected or no memory was left, the operation having then ended. */
u8 *beginFrameOperation(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                        s32 fds[OP_MAX_FILES]);
/* A request the operation itself refuses after the frame's checks (having
 * said why): closes its file (fd 0 or below: none) and removes a make-image's
 * pending files, publishes {0, 1, 1} and releases cardTableBusy. */
void refuseOperation(s32 fd);
/* Ends an operation that failed during its work: closes its file (fd 0 or
 * below: none) and removes a make-image's pending files, frees its buffer
 * (may be null), publishes {progress, 1, 1} and releases cardTableBusy. */
void abandonOperation(s32 fd, void *buffer, u32 progress);
/* Ends an operation whose work is done: puts a make-image's pending files in
 * place, closes its file and frees its buffer as abandonOperation does,
 * publishes success, or {1000, 1, 1} when the card or the image does not hold
 * what was asked (a driver read, write or erase failed: a make-image's files
 * are then removed, not put in place) or a file could not be put in place,
 * waiting on statusBusy as long as the operation's kind says, and releases
 * cardTableBusy.
 *
 * Every end of an operation that writes the card (format, unformat, restore)
 * first asks the driver's flush, when it has one, to make the card hold every
 * write it took: a card lost there (cardLostBy) fails the operation with the
 * progress it had published. */
void finishOperation(OpKind kind, s32 fd, void *buffer, s32 cardFault);

/* 1 once a transfer of the running operation has found its card lost to it:
 * the card left the port (pulled out, perhaps with another card put in its
 * place), or the console refused a write of it (the card file's host gave no
 * room, an I/O error, or found the file cut short or read-only: the card no
 * longer holds what the operation wrote). Every later transfer would fail the
 * same way, so the work stops where it is and the operation fails with the
 * progress it had published. beginOperation clears it. */
extern s32 opCardLost;
/* Notes the result of a driver transfer or flush on port: 1 when it says the
 * operation's card is lost (said once on the console, with why), else 0. */
s32 cardLostBy(s32 port, s32 result);

/* Says why a restore stops reading its image before the card is done: its
 * read of `unit` index (a "page" or "frame", of count) answered got, fewer
 * bytes than a whole one (the file was cut short since the restore began) or
 * an error. */
void sayImageStopped(const char *operation, const char *unit, u32 index, u32 count, s32 got);

/* Status publication under statusBusy. */
void publishProgress(u32 progress);
/* progress = index * 1000 / count, rounded down; 0 for no items. */
u32 progressOf(u32 index, u32 count);

/* The byte an erased PS2 page reads as under these card flags. */
u8 erasedByteOf(u32 cardFlags);

} /* extern "C" */
