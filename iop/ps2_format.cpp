/* PS2 card format: erase, bad-block scan, superblock, indirect FAT, FAT and root directory */
#include <cstring>

#include "iop/card_format/ps2_layout.h"
#include "iop/memory.h"
#include "iop/op_frame.h"
#include "iop/operations.h"
#include "iop/page_io.h"
#include "platform/iop/iop_console.h"

/*
 * The format runs in three phases, each counting its progress from 0: it
 * erases every whole block, scans for bad blocks (the scan fills the
 * superblock's bad-block list), then writes the file system that
 * ps2_layout.h describes: page 0 (the superblock), for each indirect-FAT page
 * first the FAT clusters it addresses and then the page itself, and last the
 * root directory's two pages. Pages go out in ascending order apart from the
 * indirect-FAT pages, which are written without an erase because their block
 * already holds FAT pages of this run; every other page that starts a block
 * erases that block first. Every page is filled with the erased value before
 * its fields are set.
 *
 * A page write the driver refuses is logged and the format goes on, but it
 * ends {1000, 1, 1}: the card does not hold a valid file system.
 *
 * Some cards cannot be described, and the format then writes no file system
 * and ends {1000, 1, 1}, saying why: a card with more bad blocks than the
 * superblock's list holds (the unlisted ones would be offered as free
 * clusters), and a card on which a block that would hold a structure failed
 * to erase. A geometry that leaves no room for the file system is refused
 * before the card is touched.
 */

namespace {

struct WritePhase {
    s32 port;
    s32 slot;
    u32 pagesPerBlock;
    u32 pageSize;
    u32 written;
    u32 total;
    s32 cardFault;
};

void countWrite(WritePhase *w, s32 result)
{
    if (result < 0)
        w->cardFault = 1;
    w->written++;
    publishProgress(progressOf(w->written, w->total));
}

void writeErasing(WritePhase *w, u32 page, const u8 *buffer)
{
    countWrite(w, writePageEccErase(w->port, w->slot, page, buffer, w->pagesPerBlock,
                                    w->pageSize));
}

void writeInPlace(WritePhase *w, u32 page, const u8 *buffer)
{
    countWrite(w, writePageEcc(w->port, w->slot, page, buffer, w->pagesPerBlock,
                               w->pageSize));
}

/* Writes the FAT clusters that indirect-FAT page p addresses, then page p. */
void writeIfcPage(WritePhase *w, const Ps2Layout *l, const u32 *badBlocks, u32 p, u8 erased,
                  u8 *page)
{
    u32 perPage = l->fatEntriesPerPage;
    for (u32 f = perPage * p; f < perPage * (p + 1) && f < l->fatCount; f++) {
        u32 cluster = ps2FatCluster(l, f);
        for (u32 half = 0; half < l->pagesPerCluster; half++) {
            ps2FillFatPage(l, badBlocks, f, half, erased, page);
            writeErasing(w, cluster * l->pagesPerCluster + half, page);
        }
    }
    ps2FillIfcPage(l, p, erased, page);
    writeInPlace(w, ps2IfcPage(l, p), page);
}

void writeFileSystem(WritePhase *w, const Ps2Layout *l, const CardSuperblock *sb, u8 erased,
                     u8 *page)
{
    memset(page, erased, l->pageSize);
    memcpy(page, sb, sizeof *sb);
    writeErasing(w, 0, page);

    for (u32 p = 0; p < l->ifcCount; p++)
        writeIfcPage(w, l, sb->badBlockList, p, erased, page);

    for (u32 i = 0; i < ROOT_DIR_ENTRY_COUNT; i++) {
        CardDirEntry entry;
        ps2FillRootEntry(i, &entry);
        memset(page, erased, l->pageSize);
        memcpy(page, &entry, sizeof entry);
        writeErasing(w, l->allocOffset * l->pagesPerCluster + i, page);
    }
}

/* A structure block that failed to erase, BAD_BLOCK_NONE when none did, or
 * the last block recorded when more failed than the record holds and the
 * structures reach past it (whether one of them failed is then unknown). */
u32 failedStructureBlock(const EraseFailures *failures, const Ps2Layout *l)
{
    u32 recorded = failures->count < ERASE_FAILURE_RECORD ? failures->count : ERASE_FAILURE_RECORD;
    for (u32 i = 0; i < recorded; i++)
        if (ps2BlockHoldsStructure(l, failures->blocks[i]))
            return failures->blocks[i];
    if (failures->count > recorded && failures->blocks[recorded - 1] < ps2LastStructureBlock(l))
        return failures->blocks[recorded - 1];
    return BAD_BLOCK_NONE;
}

/* Why no file system fits the geometry, on the console. */
void sayNoLayout(Ps2LayoutResult result, const OpGeometry *g)
{
    switch (result) {
    case PS2_LAYOUT_PAGE_SIZE:
        iopPrintf("IOP: formatPS2 refused: only %u-byte pages can be laid out, not %u\n",
                  PS2_PAGE_SIZE, g->pageSize);
        break;
    case PS2_LAYOUT_BLOCK_SIZE:
        iopPrintf("IOP: formatPS2 refused: blocks of %u pages are not whole %u-byte clusters\n",
                  g->pagesPerBlock, CLUSTER_SIZE);
        break;
    case PS2_LAYOUT_TOO_LARGE:
        iopPrintf("IOP: formatPS2 refused: %u pages are more than the file system's %u\n",
                  g->pageCount, PS2_MAX_PAGE_COUNT);
        break;
    default:
        iopPrintf("IOP: formatPS2 refused: %u pages of %u per block leave no room for the file "
                  "system and its two backup blocks\n",
                  g->pageCount, g->pagesPerBlock);
        break;
    }
}

} // namespace

void formatPS2(const CardOpRequest *request)
{
    OpGeometry g;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_FORMAT_PS2, request, &g, fds))
        return;

    /* A geometry no file system fits is refused before the card is touched. */
    u32 noBadBlocks[BAD_BLOCK_LIST_SIZE];
    for (u32 i = 0; i < BAD_BLOCK_LIST_SIZE; i++)
        noBadBlocks[i] = BAD_BLOCK_NONE;
    Ps2Layout layout;
    Ps2LayoutResult fits =
        computePs2Layout(g.pageSize, g.pagesPerBlock, g.pageCount, noBadBlocks, &layout);
    if (fits != PS2_LAYOUT_OK) {
        sayNoLayout(fits, &g);
        refuseOperation(0);
        return;
    }

    s32 port = request->port;
    s32 slot = request->slot;
    EraseFailures eraseFailures;
    u32 progress = eraseAllBlocks(port, slot, layout.blocks, g.pagesPerBlock, &eraseFailures);
    if (opCardGone) {
        abandonOperation(0, nullptr, progress);
        return;
    }

    /* The scan reads into the page buffer: it holds whatever page the card
     * has, and a page of the file system with its ECC. */
    u8 *page = (u8 *)allocIopMem(pageBufferSize(g.pageSize));
    if (!page) {
        abandonOperation(0, nullptr, progress);
        return;
    }

    u32 badBlockList[BAD_BLOCK_LIST_SIZE];
    u32 badBlocks = scanBadBlocks(port, slot, page, badBlockList, g.pageCount, g.pagesPerBlock,
                                  request->quick);
    if (opCardGone) {
        abandonOperation(0, page, opStatus.progress);
        return;
    }
    publishProgress(0);

    /* Bad blocks can leave no place for a structure on a small card: the card
     * then stays erased and the format fails. */
    Ps2LayoutResult laidOut =
        computePs2Layout(g.pageSize, g.pagesPerBlock, g.pageCount, badBlockList, &layout);
    s32 cardFault = 0;
    if (badBlocks > BAD_BLOCK_LIST_SIZE) {
        iopPrintf("IOP: formatPS2 failed: %u bad blocks found, %u of them not in the list of %u: "
                  "no file system written\n",
                  badBlocks, badBlocks - BAD_BLOCK_LIST_SIZE, BAD_BLOCK_LIST_SIZE);
        cardFault = 1;
    } else if (laidOut != PS2_LAYOUT_OK) {
        iopPrintf("IOP: formatPS2 failed: the bad blocks leave no place for the file system\n");
    } else {
        u32 failed = failedStructureBlock(&eraseFailures, &layout);
        if (failed != BAD_BLOCK_NONE) {
            iopPrintf("IOP: formatPS2 failed: block %u, which would hold the file system, did "
                      "not erase: no file system written\n",
                      failed);
            cardFault = 1;
        } else {
            CardSuperblock sb;
            ps2FillSuperblock(&sb, &layout, badBlockList, g.cardFlags);
            WritePhase w = {port, slot, g.pagesPerBlock, g.pageSize, 0, layout.pagesWritten, 0};
            writeFileSystem(&w, &layout, &sb, erasedByteOf(g.cardFlags), page);
            if (opCardGone) {
                abandonOperation(0, page, opStatus.progress);
                return;
            }
            cardFault = w.cardFault;
        }
    }

    if (laidOut != PS2_LAYOUT_OK && !cardFault)
        abandonOperation(0, page, 0);
    else
        finishOperation(OP_FORMAT_PS2, 0, page, cardFault);
}
