/* PS2 page writes with the ECC spare area, block erases, reads with retries and the bad-block scan */
#include "iop/page_io.h"

#include <cassert>

#include "iop/card_format/bad_blocks.h"
#include "iop/card_table.h"
#include "iop/op_frame.h"
#include "platform/iop/iop_console.h"

static_assert(ECC_SPARE_SIZE == CARD_DRIVER_SPARE_SIZE,
              "the ECC lays out the whole spare area the driver writes");

// Filled by eccOfPage just before each WritePage and overwritten by the next page's ECC.
u8 eccBuf[CARD_DRIVER_SPARE_SIZE];

u32 pageBufferSize(u32 pageSize)
{
    // A page smaller than CARD_PAGE_SIZE_MAX still gets a buffer of that size, because the ECC of
    // a page reads that much.
    return pageSize > CARD_PAGE_SIZE_MAX ? pageSize : CARD_PAGE_SIZE_MAX;
}

s32 writePageEcc(s32 port, s32 slot, u32 page, const u8 *buffer, u32 pagesPerBlock,
                 u32 pageSize)
{
    (void)pagesPerBlock; /* shared argument list with writePageEccErase */
    assert(WritePage != nullptr);

    eccOfPage(buffer, pageSize, eccBuf);
    s32 r = WritePage(port, slot, page, buffer, eccBuf);
    if (r < 0) {
        // cardLostBy reports a lost card on the console itself, so only other failures are logged
        // here.
        if (!cardLostBy(port, r))
            iopPrintf("WritePage %d failed with %d\n", (s32)page, r);
        return r;
    }
    return 0;
}

s32 writePageEccErase(s32 port, s32 slot, u32 page, const u8 *buffer, u32 pagesPerBlock,
                      u32 pageSize)
{
    assert(pagesPerBlock != 0);
    s32 erased = 0;
    // With 16 pages per block, page 32 erases block 2 first, while page 33 is written into the
    // block already erased.
    if (page % pagesPerBlock == 0)
        erased = eraseBlockOfPage(port, slot, page, pagesPerBlock);
    // The write is skipped once the card is lost, and the erase's result is returned.
    if (opCardLost)
        return erased;
    s32 written = writePageEcc(port, slot, page, buffer, pagesPerBlock, pageSize);
    // A write failure outranks an erase failure.
    return written < 0 ? written : erased;
}

s32 eraseBlockOfPage(s32 port, s32 slot, u32 page, u32 pagesPerBlock)
{
    assert(pagesPerBlock != 0 && EraseBlock != nullptr);
    u32 block = page / pagesPerBlock;
    s32 r = EraseBlock(port, slot, block, nullptr);
    if (r < 0) {
        if (!cardLostBy(port, r))
            iopPrintf("IOP: EraseBlock %d failed with %d\n", (s32)block, r);
        return r;
    }
    return 0;
}

u32 eraseAllBlocks(s32 port, s32 slot, u32 blocks, u32 pagesPerBlock, EraseFailures *failures)
{
    failures->count = 0;
    u32 progress = 0;
    for (u32 b = 0; b < blocks; b++) {
        if (eraseBlockOfPage(port, slot, b * pagesPerBlock, pagesPerBlock) < 0) {
            // The loop breaks before publishing, so the returned progress is that of the last
            // block handled before the loss.
            if (opCardLost)
                break;
            if (failures->count < ERASE_FAILURE_RECORD)
                failures->blocks[failures->count] = b;
            // The count keeps rising past the record, so callers can tell that failures went
            // unrecorded.
            failures->count++;
        }
        // After the last block this is (blocks-1)*1000/blocks: with 4 blocks, 750, not 1000.
        progress = progressOf(b, blocks);
        publishProgress(progress);
    }
    return progress;
}

s32 readRetrying(CardReadPageFn read, s32 port, s32 slot, u32 index, void *buffer)
{
    for (u32 attempt = 0; attempt < CARD_READ_ATTEMPTS; attempt++) {
        s32 r = read(port, slot, index, buffer);
        if (r == CARD_DRIVER_OK)
            return 1;
        // A lost card ends the retries at once, since every later try would fail the same way.
        if (cardLostBy(port, r))
            return 0;
    }
    return 0;
}

u32 scanBadBlocks(s32 port, s32 slot, u8 *buffer, u32 *list, u32 pageCount, u32 pagesPerBlock,
                  s32 quick)
{
    assert(pagesPerBlock != 0 && ReadPage != nullptr);
    iopPrintf("IOP: Scanning for bad blocks...\n");
    for (u32 i = 0; i < BAD_BLOCK_LIST_SIZE; i++)
        list[i] = BAD_BLOCK_NONE;
    u32 found = 0;
    publishProgress(0);

    /* Pages behind the last whole block are not scanned. */
    u32 blocks = pageCount / pagesPerBlock;
    for (u32 b = 0; b < blocks; b++) {
        for (u32 j = 0; j < pagesPerBlock; j++) {
            if (!readRetrying(ReadPage, port, slot, b * pagesPerBlock + j, buffer)) {
                if (opCardLost)
                    return found;
                iopPrintf("Found bad block 0x%x\n", b);
                if (found < BAD_BLOCK_LIST_SIZE)
                    list[found] = b;
                found++;
                // One unreadable page marks the whole block, and the block's remaining pages are
                // skipped.
                break;
            }
            // A quick scan reads only page 0 of each block.
            if (quick)
                break;
        }
        publishProgress(progressOf(b, blocks));
    }
    return found;
}
