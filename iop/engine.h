/* Card engine: state and routines shared by the module's files */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"
#include "platform/iop/card_driver.h"
#include "platform/iop/iop_library.h"

/* C linkage, as the platform's: a routine's symbol is its name. */
extern "C" {

/* ---- service and operation frame (service.cpp, op_frame.cpp) ---- */

extern CardOpStatus opStatus;
extern CardOpRequest currentRequest;
extern volatile s32 workerThreadId;
extern volatile s32 statusBusy;
extern volatile s32 cardTableBusy;
extern volatile s32 stopMonitor; /* MONITOR_STOP asks the card monitor to end */
#define MONITOR_STOP 1

/* Geometry an operation works with, chosen by the frame. PSX operations use
 * pageSize as the frame size and pageCount as the frame count. */
struct OpGeometry {
    u32 pageSize;
    u32 pagesPerBlock;
    u32 pageCount;
    u32 cardFlags;
    u32 cardPages; /* pages the card table says the PS2 card holds; 0: not a known PS2 card */
};

/* The driver stores one spare byte per PAGE_BYTES_PER_SPARE_BYTE page bytes
 * in a spare area of CARD_DRIVER_SPARE_SIZE: no card's page is larger than
 * this, and a buffer a driver page transfer uses holds at least this much. */
#define CARD_PAGE_SIZE_MAX (CARD_DRIVER_SPARE_SIZE * PAGE_BYTES_PER_SPARE_BYTE)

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

#define OP_MAX_FILES 2

/* Runs the frame's opening steps for an operation: refresh of the card table,
 * cardTableBusy taken, port, geometry, type, driver routines, geometry limits
 * and files (fds[0] the image file, fds[1] the info file, when the operation
 * has them). Returns 1 when the work may begin, with cardTableBusy held; 0
 * when the request was rejected, with {0, 1, 1} published and the flag
 * released. */
s32 beginOperation(OpKind kind, const CardOpRequest *request, OpGeometry *geometry,
                   s32 fds[OP_MAX_FILES]);
/* A request the operation itself refuses after the frame's checks (having
 * said why): closes its file (fd 0 or below: none), publishes {0, 1, 1} and
 * releases cardTableBusy. */
void refuseOperation(s32 fd);
/* Releases cardTableBusy: the frame's last step. */
void endOperation(void);
/* Ends an operation that failed during its work: closes its file (fd 0 or
 * below: none), frees its buffer (may be null), publishes {progress, 1, 1}
 * and releases cardTableBusy. */
void abandonOperation(s32 fd, void *buffer, u32 progress);
/* The byte an erased PS2 page reads as under these card flags. */
u8 erasedByteOf(u32 cardFlags);

/* Status publication under statusBusy. */
void publishProgress(u32 progress);
/* Final status: progress, finished 1 and failed. */
void publishFinal(u32 progress, u32 failed);
/* Ends an operation whose work is done: closes its file and frees its buffer
 * as abandonOperation does, publishes success, or {1000, 1, 1} when the card
 * or the image does not hold what was asked (a driver read, write or erase
 * failed), waiting on statusBusy as long as the operation's kind says, and
 * releases cardTableBusy. */
void finishOperation(s32 fd, void *buffer, s32 cardFault);
/* progress = index * 1000 / count, rounded down; 0 for no items. */
u32 progressOf(u32 index, u32 count);

/* IOP memory with interrupts suspended around the allocator. */
void *allocIopMem(u32 size);
void freeIopMem(void *block);

/* ---- card driver binding and card table (card_table.cpp) ---- */

extern CardDetectFn DetectCard;
extern CardTypeFn GetCardType;
extern CardGeometryFn GetCardGeometry;
extern CardIoSemaFn GetIoSema;
extern CardReadPageFn ReadPage;
extern CardWritePageFn WritePage;
extern CardEraseBlockFn EraseBlock;
extern CardReadFrameFn ReadPSXPage;
extern CardWriteFrameFn WritePSXPage;

extern u8 cardTable[CARD_TABLE_SIZE];

IopRoutine getLibraryEntry(const char *name, u16 version, u32 slot);
void bindCardDriver(void);
void refreshCardTable(void);
void cardMonitorThread(void *arg);
void lockCardIo(void);
void unlockCardIo(void);

/* ---- page writes with ECC (ecc.cpp) ---- */

#define ECC_SPARE_SIZE 32
extern u8 eccBuf[ECC_SPARE_SIZE];
extern const u8 eccParityTable[256];

void calcEcc128(const u8 *chunk, u8 *ecc);
/* Each returns 0, or the driver's negative result after logging it. */
s32 writePageEcc(s32 port, s32 slot, u32 page, const u8 *buffer, u32 pagesPerBlock,
                 u32 pageSize);
s32 writePageEccErase(s32 port, s32 slot, u32 page, const u8 *buffer, u32 pagesPerBlock,
                      u32 pageSize);
s32 eraseBlockOfPage(s32 port, s32 slot, u32 page, u32 pagesPerBlock);

/* ---- bad-block scan and placement (bad_blocks.cpp) ---- */

#define BAD_BLOCK_LIST_SIZE 32
#define BAD_BLOCK_NONE 0xFFFFFFFFu
#define CLUSTER_SIZE 1024

/* Returns the number of bad blocks found, listed or not. */
u32 scanBadBlocks(s32 port, s32 slot, u8 *buffer, u32 *list, u32 pageCount, u32 pagesPerBlock,
                  s32 quick);
u32 skipBadBlockUp(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock);
u32 skipBadBlockDown(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock);
s32 isInBadBlock(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock);

/* ---- operations ---- */

void formatPS2(const CardOpRequest *request);    /* ps2_format.cpp */
void unformatPS2(const CardOpRequest *request);  /* ps2_unformat.cpp */
void writePS2image(const CardOpRequest *request); /* ps2_image.cpp */
void readPS2image(const CardOpRequest *request);
void writePSXimage(const CardOpRequest *request); /* psx_image.cpp */
void readPSXimage(const CardOpRequest *request);
void formatPSX(const CardOpRequest *request);    /* psx_format.cpp */
void unformatPSX(const CardOpRequest *request);

/* ---- placement result (bad_blocks.cpp) ---- */

/* skipBadBlockDown's answer when every block from the start block down to
 * block 0 is listed: no good block lies below. */
#define CLUSTER_NONE 0xFFFFFFFFu

/* ---- busy flags (op_frame.cpp) ---- */

/* Takes a busy flag: waits, sleeping sleepUs between tries, until the flag is
 * 0, then sets it. */
void takeBusyFlag(volatile s32 *flag, u32 sleepUs);
void releaseBusyFlag(volatile s32 *flag);

/* ---- PSX card layout sizes the frame checks (psx_format.cpp) ---- */

/* The card's first 8 KB block: header, directory and broken-frame list. */
#define PSX_BLOCK_SIZE 8192
#define PSX_QUICK_FORMAT_FRAMES (PSX_BLOCK_SIZE / PSX_FRAME_SIZE)
#define PSX_DIRECTORY_FRAMES 15
#define PSX_BROKEN_FRAME_ENTRIES 20
/* Frames a format writes whatever the card: header, directory, broken list. */
#define PSX_FORMAT_FIXED_FRAMES (1 + PSX_DIRECTORY_FRAMES + PSX_BROKEN_FRAME_ENTRIES)

/* Progress is in permille; a finished operation reports this much. */
#define PROGRESS_COMPLETE 1000

} /* extern "C" */
