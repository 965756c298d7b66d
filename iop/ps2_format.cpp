/* PS2 card format: erase, bad-block scan, superblock, indirect FAT, FAT and root directory */
#include <cstring>

#include "iop/card_format/ps2_layout.h"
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
 * ends {1000, 1, 1}: the card does not hold a valid file system. A card lost
 * to the operation (op_frame.h) stops every phase at the transfer that found
 * it, with the progress published before it.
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

/* Counts a page written; 0 when the card was lost to the operation: the
 * phase stops there, its progress as it was. */
s32 countWrite(WritePhase *w, s32 result)
{
    if (opCardLost)
        return 0;
    if (result < 0)
        w->cardFault = 1;
    w->written++;
    publishProgress(progressOf(w->written, w->total));
    return 1;
}

s32 writeErasing(WritePhase *w, u32 page, const u8 *buffer)
{
    return countWrite(w, writePageEccErase(w->port, w->slot, page, buffer, w->pagesPerBlock,
                                           w->pageSize));
}

s32 writeInPlace(WritePhase *w, u32 page, const u8 *buffer)
{
    return countWrite(w, writePageEcc(w->port, w->slot, page, buffer, w->pagesPerBlock,
                                      w->pageSize));
}

/* Writes the FAT clusters that indirect-FAT page p addresses, then page p;
 * 0 when the card was lost on the way. */
s32 writeIfcPage(WritePhase *w, const Ps2Layout *l, const u32 *badBlocks, u32 p, u8 erased,
                 u8 *page)
{
    u32 perPage = l->fatEntriesPerPage;
    for (u32 f = perPage * p; f < perPage * (p + 1) && f < l->fatCount; f++) {
        u32 cluster = ps2FatCluster(l, f);
        for (u32 half = 0; half < l->pagesPerCluster; half++) {
            ps2FillFatPage(l, badBlocks, f, half, erased, page);
            if (!writeErasing(w, cluster * l->pagesPerCluster + half, page))
                return 0;
        }
    }
    ps2FillIfcPage(l, p, erased, page);
    return writeInPlace(w, ps2IfcPage(l, p), page);
}

/* Writes the file system; stops at the page where the card was lost. */
void writeFileSystem(WritePhase *w, const Ps2Layout *l, const CardSuperblock *sb, u8 erased,
                     u8 *page)
{
    memset(page, erased, l->pageSize);
    memcpy(page, sb, sizeof *sb);
    if (!writeErasing(w, 0, page))
        return;

    for (u32 p = 0; p < l->ifcCount; p++)
        if (!writeIfcPage(w, l, sb->badBlockList, p, erased, page))
            return;

    for (u32 i = 0; i < ROOT_DIR_ENTRY_COUNT; i++) {
        CardDirEntry entry;
        ps2FillRootEntry(i, &entry);
        memset(page, erased, l->pageSize);
        memcpy(page, &entry, sizeof entry);
        if (!writeErasing(w, l->allocOffset * l->pagesPerCluster + i, page))
            return;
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

/* A format at work: the card, what its erase and scan phases found, and the
 * layout laid over it. */
struct Ps2Format {
    s32 port;
    s32 slot;
    OpGeometry geometry;
    Ps2Layout layout;
    EraseFailures eraseFailures;
    u32 eraseProgress; /* the erase phase's last */
    u32 badBlockList[BAD_BLOCK_LIST_SIZE];
    u32 badBlocks;     /* found, also those the list has no room for */
    u8 *page;          /* the page buffer */
};

/* One format runs at a time. */
Ps2Format ps2Format;

/* Whether a file system fits the geometry on a card without bad blocks,
 * saying why not: a geometry none fits is refused before the card is
 * touched. */
s32 fitsTheGeometry(Ps2Format *f)
{
    const OpGeometry *g = &f->geometry;
    u32 noBadBlocks[BAD_BLOCK_LIST_SIZE];
    for (u32 i = 0; i < BAD_BLOCK_LIST_SIZE; i++)
        noBadBlocks[i] = BAD_BLOCK_NONE;
    Ps2LayoutResult fits =
        computePs2Layout(g->pageSize, g->pagesPerBlock, g->pageCount, noBadBlocks, &f->layout);
    if (fits == PS2_LAYOUT_OK)
        return 1;
    sayNoLayout(fits, g);
    return 0;
}

/* Erases every whole block of the layout. Returns 0 when the card left the
 * port, the operation having then ended. */
s32 erasePhase(Ps2Format *f)
{
    f->eraseProgress = eraseAllBlocks(f->port, f->slot, f->layout.blocks,
                                      f->geometry.pagesPerBlock, &f->eraseFailures);
    if (!opCardLost)
        return 1;
    abandonOperation(0, nullptr, f->eraseProgress);
    return 0;
}

/* Takes the page buffer and scans for bad blocks, then sets the progress
 * back to 0 for the write phase. Returns 0 when there was no memory for the
 * buffer (the format fails where the erase phase ended) or the card left the
 * port, the operation having then ended. */
s32 scanPhase(Ps2Format *f, s32 quick)
{
    /* The scan reads into the page buffer: it holds whatever page the card
     * has, and a page of the file system with its ECC. */
    f->page = (u8 *)allocOpBuffer(OP_FORMAT_PS2, "page buffer",
                                  pageBufferSize(f->geometry.pageSize));
    if (!f->page) {
        abandonOperation(0, nullptr, f->eraseProgress);
        return 0;
    }
    f->badBlocks = scanBadBlocks(f->port, f->slot, f->page, f->badBlockList,
                                 f->geometry.pageCount, f->geometry.pagesPerBlock, quick);
    if (opCardLost) {
        abandonOperation(0, f->page, opStatus.progress);
        return 0;
    }
    publishProgress(0);
    return 1;
}

/* What the scan leaves for the write phase. */
enum ScannedCard {
    CARD_TAKES_FILE_SYSTEM,
    CARD_FAULTY,      /* no file system written: the format fails at 1000 */
    CARD_HAS_NO_ROOM, /* the bad blocks leave no place: it fails at 0 */
};

/* Lays the file system out around the bad blocks found, and says on the
 * console why a card gets none: more bad blocks than the superblock lists,
 * bad blocks where a structure would have to go (a small card then stays
 * erased), or a block that would hold a structure that did not erase. */
ScannedCard judgeScannedCard(Ps2Format *f)
{
    const OpGeometry *g = &f->geometry;
    Ps2LayoutResult laidOut = computePs2Layout(g->pageSize, g->pagesPerBlock, g->pageCount,
                                               f->badBlockList, &f->layout);
    if (f->badBlocks > BAD_BLOCK_LIST_SIZE) {
        iopPrintf("IOP: formatPS2 failed: %u bad blocks found, %u of them not in the list of %u: "
                  "no file system written\n",
                  f->badBlocks, f->badBlocks - BAD_BLOCK_LIST_SIZE, BAD_BLOCK_LIST_SIZE);
        return CARD_FAULTY;
    }
    if (laidOut != PS2_LAYOUT_OK) {
        iopPrintf("IOP: formatPS2 failed: the bad blocks leave no place for the file system\n");
        return CARD_HAS_NO_ROOM;
    }
    u32 failed = failedStructureBlock(&f->eraseFailures, &f->layout);
    if (failed != BAD_BLOCK_NONE) {
        iopPrintf("IOP: formatPS2 failed: block %u, which would hold the file system, did "
                  "not erase: no file system written\n",
                  failed);
        return CARD_FAULTY;
    }
    return CARD_TAKES_FILE_SYSTEM;
}

/* The write phase, when the scanned card takes a file system (the superblock
 * of the layout and the bad blocks found, then the structures), and the
 * operation's end. */
void finishFormat(Ps2Format *f)
{
    switch (judgeScannedCard(f)) {
    case CARD_HAS_NO_ROOM:
        abandonOperation(0, f->page, 0);
        return;
    case CARD_FAULTY:
        finishOperation(OP_FORMAT_PS2, 0, f->page, 1);
        return;
    case CARD_TAKES_FILE_SYSTEM:
        break;
    }
    const OpGeometry *g = &f->geometry;
    CardSuperblock sb;
    ps2FillSuperblock(&sb, &f->layout, f->badBlockList, g->cardFlags);
    WritePhase w = {f->port, f->slot, g->pagesPerBlock, g->pageSize, 0, f->layout.pagesWritten, 0};
    writeFileSystem(&w, &f->layout, &sb, erasedByteOf(g->cardFlags), f->page);
    if (opCardLost) {
        abandonOperation(0, f->page, opStatus.progress);
        return;
    }
    finishOperation(OP_FORMAT_PS2, 0, f->page, w.cardFault);
}

} // namespace

void formatPS2(const CardOpRequest *request)
{
    Ps2Format *f = &ps2Format;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_FORMAT_PS2, request, &f->geometry, fds))
        return;
    f->port = request->port;
    f->slot = request->slot;
    if (!fitsTheGeometry(f)) {
        refuseOperation(0);
        return;
    }
    if (erasePhase(f) && scanPhase(f, request->quick))
        finishFormat(f);
}
