/* PS2 card format: erase, bad-block scan, superblock, indirect FAT, FAT and root directory */
#include <cstring>

#include "iop/engine.h"
#include "iop/ps2_layout.h"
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

#define PAGE_BUFFER_GRANULE 256
/* Erase failures remembered from the erase phase, lowest blocks first: the
 * structures lie in the lowest blocks of the card. */
#define ERASE_FAILURE_RECORD 64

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

void putU32(u8 *at, u32 value)
{
    memcpy(at, &value, sizeof value); /* both processors are little-endian */
}

void fillSuperblock(CardSuperblock *sb, const Ps2Layout *l, u32 cardFlags)
{
    memcpy(sb->magic, SUPERBLOCK_MAGIC, sizeof SUPERBLOCK_MAGIC);
    sb->pageSize = (u16)l->pageSize;
    sb->pagesPerCluster = (u16)l->pagesPerCluster;
    sb->pagesPerBlock = (u16)l->pagesPerBlock;
    sb->reserved0 = SUPERBLOCK_RESERVED_FF00;
    sb->clustersPerCard = l->clustersPerCard;
    sb->allocOffset = l->allocOffset;
    sb->allocEnd = l->allocEnd;
    sb->rootDirCluster = 0;
    sb->backupBlock1 = l->backupBlock1;
    sb->backupBlock2 = l->backupBlock2;
    memcpy(sb->ifcList, l->ifcList, sizeof sb->ifcList);
    sb->cardType = CARD_TYPE_PS2;
    sb->cardFlags = (u8)cardFlags;
    sb->clusterSize = CLUSTER_SIZE;
    sb->fatEntriesPerCluster = FAT_ENTRIES_PER_CLUSTER;
    sb->cardSizeMiB = l->cardSizeMiB;
    sb->reserved3 = SUPERBLOCK_RESERVED_MINUS1;
    sb->maxAllocatableClusters = l->maxAllocatableClusters;
    sb->reserved6 = SUPERBLOCK_RESERVED_MINUS1;
}

void fillRootEntry(CardDirEntry *entry, u16 mode, u32 length, const char *name)
{
    memset(entry, 0, sizeof *entry);
    entry->mode = mode;
    entry->length = length;
    entry->created.stamp[1] = ROOT_STAMP_BYTE1;
    entry->created.year = ROOT_STAMP_YEAR;
    entry->modified = entry->created;
    strncpy(entry->name, name, sizeof entry->name);
}

/* Writes the FAT clusters that indirect-FAT page p addresses, then page p. */
void writeIfcPage(WritePhase *w, const Ps2Layout *l, const u32 *badBlocks, u32 p, u8 erased,
                  u8 *ifcBuf, u8 *fatBuf)
{
    u32 perPage = l->fatEntriesPerPage;
    memset(ifcBuf, erased, l->pageSize);
    for (u32 f = perPage * p; f < perPage * (p + 1) && f < l->fatCount; f++) {
        u32 cluster = ps2FatCluster(l, f);
        putU32(ifcBuf + (f - perPage * p) * FAT_ENTRY_SIZE, cluster);
        for (u32 half = 0; half < l->pagesPerCluster; half++) {
            memset(fatBuf, erased, l->pageSize);
            u32 first = f * FAT_ENTRIES_PER_CLUSTER + half * perPage;
            for (u32 j = 0; j < perPage && first + j < l->allocEnd; j++)
                putU32(fatBuf + j * FAT_ENTRY_SIZE, ps2FatEntry(l, badBlocks, first + j));
            writeErasing(w, cluster * l->pagesPerCluster + half, fatBuf);
        }
    }
    writeInPlace(w, ps2IfcPage(l, p), ifcBuf);
}

void writeFileSystem(WritePhase *w, const Ps2Layout *l, const CardSuperblock *sb, u8 erased,
                     u8 *pageBuf, u8 *fatBuf, u8 *rootBuf)
{
    memset(pageBuf, erased, l->pageSize);
    memcpy(pageBuf, sb, sizeof *sb);
    writeErasing(w, 0, pageBuf);

    for (u32 p = 0; p < l->ifcCount; p++)
        writeIfcPage(w, l, sb->badBlockList, p, erased, pageBuf, fatBuf);

    CardDirEntry entry;
    memset(rootBuf, 0, CLUSTER_SIZE);
    fillRootEntry(&entry, DIR_MODE_SELF, ROOT_DIR_ENTRY_COUNT, ".");
    memcpy(rootBuf, &entry, sizeof entry);
    fillRootEntry(&entry, DIR_MODE_PARENT, 0, "..");
    memcpy(rootBuf + sizeof entry, &entry, sizeof entry);
    for (u32 i = 0; i < ROOT_DIR_ENTRY_COUNT; i++) {
        memset(pageBuf, erased, l->pageSize);
        memcpy(pageBuf, rootBuf + i * sizeof entry, sizeof entry);
        writeErasing(w, l->allocOffset * l->pagesPerCluster + i, pageBuf);
    }
}

/* The erase phase's failures, in ascending block order. */
struct EraseFailures {
    u32 blocks[ERASE_FAILURE_RECORD];
    u32 count; /* all failures, also those past the record */
};

EraseFailures eraseFailures;

void noteEraseFailure(EraseFailures *failures, u32 block)
{
    if (failures->count < ERASE_FAILURE_RECORD)
        failures->blocks[failures->count] = block;
    failures->count++;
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

static_assert(sizeof(CardSuperblock) <= PS2_PAGE_SIZE && sizeof(CardDirEntry) <= PS2_PAGE_SIZE);
static_assert(ROOT_DIR_ENTRY_COUNT * sizeof(CardDirEntry) == CLUSTER_SIZE);
static_assert(sizeof SUPERBLOCK_MAGIC <= SUPERBLOCK_MAGIC_SIZE);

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
    u32 blocks = layout.blocks;
    u32 progress = 0;
    eraseFailures.count = 0;
    for (u32 b = 0; b < blocks; b++) {
        if (eraseBlockOfPage(port, slot, b * g.pagesPerBlock, g.pagesPerBlock) < 0)
            noteEraseFailure(&eraseFailures, b);
        progress = progressOf(b, blocks);
        publishProgress(progress);
    }

    u8 erased = erasedByteOf(g.cardFlags);
    /* The scan reads into the first page buffer: it holds whatever page the
     * card has. */
    u32 bufferSize = (g.pageSize + PAGE_BUFFER_GRANULE - 1) / PAGE_BUFFER_GRANULE *
                     PAGE_BUFFER_GRANULE;
    if (bufferSize < CARD_PAGE_SIZE_MAX)
        bufferSize = CARD_PAGE_SIZE_MAX;
    u8 *pageBuf = (u8 *)allocIopMem(bufferSize);
    u8 *fatBuf = (u8 *)allocIopMem(bufferSize);
    u8 *rootBuf = (u8 *)allocIopMem(CLUSTER_SIZE);
    if (!pageBuf || !fatBuf || !rootBuf) {
        if (pageBuf)
            freeIopMem(pageBuf);
        if (fatBuf)
            freeIopMem(fatBuf);
        abandonOperation(0, rootBuf, progress);
        return;
    }

    CardSuperblock sb;
    memset(&sb, 0, sizeof sb);
    u32 badBlocks = scanBadBlocks(port, slot, pageBuf, sb.badBlockList, g.pageCount,
                                  g.pagesPerBlock, request->quick);
    publishProgress(0);

    /* Bad blocks can leave no place for a structure on a small card: the card
     * then stays erased and the format fails. */
    Ps2LayoutResult laidOut =
        computePs2Layout(g.pageSize, g.pagesPerBlock, g.pageCount, sb.badBlockList, &layout);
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
            fillSuperblock(&sb, &layout, g.cardFlags);
            WritePhase w = {port, slot, g.pagesPerBlock, g.pageSize, 0, layout.pagesWritten, 0};
            writeFileSystem(&w, &layout, &sb, erased, pageBuf, fatBuf, rootBuf);
            cardFault = w.cardFault;
        }
    }

    freeIopMem(pageBuf);
    freeIopMem(fatBuf);
    freeIopMem(rootBuf);
    if (laidOut != PS2_LAYOUT_OK && !cardFault)
        abandonOperation(0, nullptr, 0);
    else
        finishOperation(0, nullptr, cardFault);
}
