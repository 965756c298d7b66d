/* Page I/O of the card engine: page writes with ECC, erases, reads with retries and the bad-block scan */
#pragma once

#include "common/memory_card.h"
#include "common/types.h"
#include "iop/card_format/ecc.h"
#include "platform/iop/card_driver.h"

extern "C" {

/*
 * Every routine here calls the driver routines bound in card_table.h, on the
 * worker of the one operation that runs, which holds the card I/O lock. A
 * driver failure is logged on the console; the routine says so to its caller,
 * who decides what it costs the operation. A card lost to the operation - gone
 * from its port, or its writes refused by the console - sets opCardLost
 * (op_frame.h) instead: the loops here stop at once, and their callers end the
 * operation.
 */

/* The driver stores one spare byte per PAGE_BYTES_PER_SPARE_BYTE page bytes
 * in a spare area of CARD_DRIVER_SPARE_SIZE: no card's page is larger than
 * this, and a buffer a driver page transfer uses holds at least this much. */
#define CARD_PAGE_SIZE_MAX (CARD_DRIVER_SPARE_SIZE * PAGE_BYTES_PER_SPARE_BYTE)

/* The size of a buffer a driver page transfer lands in or comes from: the
 * page, and at least CARD_PAGE_SIZE_MAX (which the ECC of a page also reads). */
u32 pageBufferSize(u32 pageSize);

/* The spare area handed to the driver with each page write. One operation
 * writes pages at a time, so one buffer serves them all. */
extern u8 eccBuf[CARD_DRIVER_SPARE_SIZE];

/* Each returns 0, or the driver's negative result after logging it. */
s32 writePageEcc(s32 port, s32 slot, u32 page, const u8 *buffer, u32 pagesPerBlock,
                 u32 pageSize);
/* The same, erasing the page's block first when the page starts it. A failed
 * erase is logged and the page is written all the same; the result is the
 * write's failure, else the erase's: either leaves the page without its
 * data. */
s32 writePageEccErase(s32 port, s32 slot, u32 page, const u8 *buffer, u32 pagesPerBlock,
                      u32 pageSize);
s32 eraseBlockOfPage(s32 port, s32 slot, u32 page, u32 pagesPerBlock);

/* The blocks that failed to erase, lowest first: the structures of a format
 * lie in the lowest blocks. */
#define ERASE_FAILURE_RECORD 64
struct EraseFailures {
    u32 blocks[ERASE_FAILURE_RECORD];
    u32 count; /* all failures, also those past the record */
};

/* Erases blocks 0 to blocks - 1, publishing progressOf(b, blocks) after block
 * b, and returns the progress it published last (0 for no blocks). A block
 * that does not erase is logged and noted in failures, and the erase goes on.
 * The operation then fails ({1000, 1, 1}) when it relied on that block: an
 * unformat and a restore on every block, a format on the blocks that receive
 * its file system. */
u32 eraseAllBlocks(s32 port, s32 slot, u32 blocks, u32 pagesPerBlock, EraseFailures *failures);

/* A card gives some pages only at a later try. */
#define CARD_READ_ATTEMPTS 5

/* Reads page or frame `index` through `read` (ReadPage or ReadPSXPage),
 * trying up to CARD_READ_ATTEMPTS times at once; 1 when a try succeeded. */
s32 readRetrying(CardReadPageFn read, s32 port, s32 slot, u32 index, void *buffer);

/* Lists in `list` (BAD_BLOCK_LIST_SIZE entries) the whole blocks of which a
 * page cannot be read, in ascending order; a quick scan reads the first page
 * of each block only. Returns the number of bad blocks found, listed or not. */
u32 scanBadBlocks(s32 port, s32 slot, u8 *buffer, u32 *list, u32 pageCount, u32 pagesPerBlock,
                  s32 quick);

} /* extern "C" */
