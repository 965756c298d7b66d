/* The card driver library "mcman": the routines a module can bind by slot */
#pragma once

#include "common/memory_card.h"
#include "common/types.h"

extern "C" {

/*
 * The card driver is a resident library named CARD_DRIVER_LIBRARY, in version
 * CARD_DRIVER_VERSION or the older CARD_DRIVER_VERSION_OLD. A module finds its
 * routines in the library's entry table by slot (CardDriverSlot) and calls
 * them through these types. The older library has detection at its own slot
 * and neither the geometry query, the I/O semaphore nor the flush. Ports are 0 and 1;
 * page, block and frame numbers count from 0 at the start of the card.
 *
 * Results the callers rely on:
 * - detect: CARD_DETECT_PRESENT a known card in the slot; from
 *   CARD_DETECT_RETRY_LOWEST up (-2, -1 or positive): ask again (a freshly
 *   inserted card answers CARD_DETECT_FRESH first, then CARD_DETECT_PRESENT);
 *   below it: no card.
 * - card type: a CardType (common/memory_card.h); other values: no usable card.
 * - geometry: CARD_DRIVER_OK and the four outputs set, or nonzero (failed).
 * - read page: CARD_DRIVER_OK and pageSize data bytes in the buffer; other:
 *   failed, the buffer's contents are then unspecified.
 * - write page: data plus a spare area of CARD_DRIVER_SPARE_SIZE bytes
 *   (pageSize / PAGE_BYTES_PER_SPARE_BYTE of them are stored); negative: failed.
 * - erase block: every byte of the block, spare bytes too, becomes 0xFF
 *   (0x00 on a card whose flags have CARD_FLAG_ERASED_ZERO); negative: failed.
 * - PSX frames are PSX_FRAME_SIZE bytes: read and write answer CARD_DRIVER_OK
 *   when done.
 * - flush (optional: CARD_SLOT_FLUSH): every write the port's card has taken
 *   reaches it, and the disk behind it, before the call returns:
 *   CARD_DRIVER_OK, or a transfer's CARD_DRIVER_CARD_CHANGED or
 *   CARD_DRIVER_HOST_REFUSED (below).
 * A page, block or frame past the card's end fails. A transfer is a wait: the
 * calling IOP thread may give the core to a higher-priority thread.
 *
 * A thread's transfers go to the card it last detected in the port, never to
 * another: once that card has left the port (pulled out, whether or not
 * another card, or the same one, has been put in since), and when a card has
 * been put into a port the thread found empty, every page, block and frame
 * transfer of the thread answers CARD_DRIVER_CARD_CHANGED and moves nothing,
 * until the thread detects the port again. What other threads detect
 * meanwhile changes nothing for it. A thread that never detected the port
 * takes the card it first transfers to.
 *
 * The card is a file of the host's. A driver with the flush may gather a
 * thread's writes before they reach it, and syncs the file to the disk at the
 * flush; one without it writes each transfer's bytes to the file before the
 * transfer returns. When the host refuses a write of the card (no space left,
 * an I/O error, the file cut short or read-only, the disk refusing it at the
 * sync), the transfer or flush that meets the refusal answers
 * CARD_DRIVER_HOST_REFUSED: the writes since the last flush may be lost. From
 * then on every transfer and flush of a thread that had detected the card, or
 * transferred to it, answers the same and moves nothing, until the thread
 * detects the port again. A bad page or block of the card itself is an
 * ordinary failure.
 */

#define CARD_DRIVER_LIBRARY "mcman"
#define CARD_DRIVER_VERSION 0x200
#define CARD_DRIVER_VERSION_OLD 0x100

enum CardDriverSlot {
    CARD_SLOT_DETECT_OLD = 5, /* the older library's detection */
    CARD_SLOT_ERASE_BLOCK = 17,
    CARD_SLOT_READ_PAGE = 18,
    CARD_SLOT_WRITE_PAGE = 19,
    CARD_SLOT_DETECT = 21,
    CARD_SLOT_READ_FRAME = 29,
    CARD_SLOT_WRITE_FRAME = 30,
    CARD_SLOT_CARD_TYPE = 39,
    CARD_SLOT_GEOMETRY = 43,
    CARD_SLOT_IO_SEMA = 53,
    CARD_SLOT_FLUSH = 54,
};

enum {
    CARD_DRIVER_OK = 0,
    CARD_DETECT_PRESENT = 0,
    CARD_DETECT_FRESH = -1,
    CARD_DETECT_RETRY_LOWEST = -2,
    CARD_DRIVER_CARD_CHANGED = -8, /* a transfer's: not the card the thread detected */
    CARD_DRIVER_HOST_REFUSED = -9, /* a transfer's: the host did not take a write of the card */
};

#define CARD_DRIVER_SPARE_SIZE 32

typedef s32 (*CardDetectFn)(s32 port, s32 slot);
typedef s32 (*CardTypeFn)(s32 port, s32 slot);
typedef s32 (*CardGeometryFn)(s32 port, s32 slot, u16 *pageSize, u16 *pagesPerBlock,
                              u32 *pageCount, u8 *cardFlags);
typedef s32 (*CardIoSemaFn)(void);
typedef s32 (*CardFlushFn)(s32 port, s32 slot);
typedef s32 (*CardReadPageFn)(s32 port, s32 slot, u32 page, void *buffer);
typedef s32 (*CardWritePageFn)(s32 port, s32 slot, u32 page, const void *data,
                               const void *spare);
typedef s32 (*CardEraseBlockFn)(s32 port, s32 slot, u32 block, void *buffer);
typedef s32 (*CardReadFrameFn)(s32 port, s32 slot, u32 frame, void *buffer);
typedef s32 (*CardWriteFrameFn)(s32 port, s32 slot, u32 frame, const void *buffer,
                                s32 unused);
/* What a frame write's last argument is given. */
#define CARD_FRAME_WRITE_UNUSED 0

} /* extern "C" */
