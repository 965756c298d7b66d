/* Layout of a fresh PS2 file system: every value derived from the geometry and the bad blocks */
#include "iop/card_format/ps2_layout.h"

#include <cassert>
#include <cstring>

static_assert(PS2_MAX_PAGE_COUNT == 2097152u);
static_assert(sizeof(CardSuperblock) <= PS2_PAGE_SIZE && sizeof(CardDirEntry) <= PS2_PAGE_SIZE);
static_assert(ROOT_DIR_ENTRY_COUNT * sizeof(CardDirEntry) == CLUSTER_SIZE);
static_assert(sizeof SUPERBLOCK_MAGIC <= SUPERBLOCK_MAGIC_SIZE);

/* Whether the layout can lay a file system out in pages and blocks of these
 * sizes at all. */
static Ps2LayoutResult checkGeometry(u32 pageSize, u32 pagesPerBlock, u32 pageCount)
{
    /* The FAT writer puts each FAT cluster in two pages and a page must hold
     * the superblock and a directory entry: only 512-byte pages fit. */
    if (pageSize != PS2_PAGE_SIZE)
        return PS2_LAYOUT_PAGE_SIZE;
    if (pageCount > PS2_MAX_PAGE_COUNT)
        return PS2_LAYOUT_TOO_LARGE;
    if (pagesPerBlock == 0 || pageCount == 0)
        return PS2_LAYOUT_TOO_SMALL;
    /* The placement moves a cluster to the first cluster of a good block: a
     * cluster that straddles two blocks would stay half in the bad one. */
    if (pagesPerBlock % (CLUSTER_SIZE / pageSize) != 0)
        return PS2_LAYOUT_BLOCK_SIZE;
    return PS2_LAYOUT_OK;
}

/* The sizes that follow from the geometry alone. */
static void deriveSizes(Ps2Layout *l, u32 pageSize, u32 pagesPerBlock, u32 pageCount)
{
    l->pageSize = pageSize;
    l->pagesPerBlock = pagesPerBlock;
    l->pageCount = pageCount;
    l->pagesPerCluster = CLUSTER_SIZE / pageSize;
    l->blocks = pageCount / pagesPerBlock;
    l->clustersPerCard = (pageCount * pageSize) / CLUSTER_SIZE;
    l->cardSizeMiB = (pageCount * pageSize) / (CLUSTER_SIZE * CLUSTER_SIZE);
    l->fatEntriesPerPage = pageSize / FAT_ENTRY_SIZE;
}

/* Pages one FAT cluster describes: FAT_ENTRIES_PER_CLUSTER clusters. */
static u32 pagesPerFatCluster(const Ps2Layout *l)
{
    return FAT_ENTRIES_PER_CLUSTER * l->pagesPerCluster;
}

/* The indirect FAT: one indirect-FAT page per fatEntriesPerPage FAT clusters,
 * in consecutive clusters from the first good one at PS2_FIRST_IFC_CLUSTER. */
static void placeIndirectFat(Ps2Layout *l, const u32 *badBlockList)
{
    u32 last = l->pageCount - 1;
    u32 pagesPerIfcPage = l->fatEntriesPerPage * pagesPerFatCluster(l);
    l->ifcCount = last / pagesPerIfcPage + 1;
    assert(l->ifcCount <= IFC_LIST_SIZE);

    u32 ifc0 = skipBadBlockUp(badBlockList, PS2_FIRST_IFC_CLUSTER, l->pageSize, l->pagesPerBlock);
    for (u32 k = 0; k < l->ifcCount; k++)
        l->ifcList[k] = ifc0 + k;
}

/* allocOffset: the first good cluster behind the indirect FAT (its first
 * cluster, then one more cluster per further indirect-FAT page) and the FAT
 * clusters, one more than last / pagesPerFatCluster. */
static Ps2LayoutResult placeAllocOffset(Ps2Layout *l, const u32 *badBlockList)
{
    u32 last = l->pageCount - 1;
    u32 behindFat = l->ifcList[0] + 1 + (l->ifcCount - 1) + last / pagesPerFatCluster(l) + 1;
    l->allocOffset = skipBadBlockUp(badBlockList, behindFat, l->pageSize, l->pagesPerBlock);
    if (l->allocOffset >= l->clustersPerCard)
        return PS2_LAYOUT_TOO_SMALL;
    return PS2_LAYOUT_OK;
}

/* The two backup blocks: the last good block, and the block just below it. */
static Ps2LayoutResult placeBackupBlocks(Ps2Layout *l, const u32 *badBlockList)
{
    u32 ppc = l->pagesPerCluster;
    u32 lastBlockCluster = (l->blocks - 1) * l->pagesPerBlock / ppc;
    u32 backupCluster = skipBadBlockDown(badBlockList, lastBlockCluster, l->pageSize,
                                         l->pagesPerBlock);
    if (backupCluster == CLUSTER_NONE)
        return PS2_LAYOUT_NO_PLACE;
    l->backupBlock1 = backupCluster * ppc / l->pagesPerBlock;
    if (l->backupBlock1 == 0)
        return PS2_LAYOUT_NO_PLACE; /* no block below it for the second backup */
    l->backupBlock2 = (((l->backupBlock1 - 1) * l->pagesPerBlock) / ppc) * ppc / l->pagesPerBlock;
    return PS2_LAYOUT_OK;
}

/* The allocatable clusters run from allocOffset for allocEnd clusters, two
 * blocks' worth short of the card's end, and never into a backup block: they
 * stop at the last cluster wholly below the lower one. A card whose backup
 * blocks would hold the structures or the root directory's cluster has no
 * room for the file system. */
static Ps2LayoutResult boundAllocatableClusters(Ps2Layout *l)
{
    u32 ppc = l->pagesPerCluster;
    u32 backupClusters = 2 * (l->pagesPerBlock / ppc);
    u32 lowerBackup = l->backupBlock1 < l->backupBlock2 ? l->backupBlock1 : l->backupBlock2;
    u32 belowBackups = lowerBackup * l->pagesPerBlock / ppc;
    if (l->clustersPerCard - l->allocOffset <= backupClusters || belowBackups <= l->allocOffset)
        return PS2_LAYOUT_TOO_SMALL;
    l->allocEnd = l->clustersPerCard - l->allocOffset - backupClusters;
    if (l->allocEnd > belowBackups - l->allocOffset)
        l->allocEnd = belowBackups - l->allocOffset;
    return PS2_LAYOUT_OK;
}

/* The FAT clusters that describe the allocatable clusters, and what the
 * write phase writes. */
static void countWrittenStructures(Ps2Layout *l)
{
    l->fatCount = l->allocEnd / FAT_ENTRIES_PER_CLUSTER + 1;
    assert(l->fatCount <= l->ifcCount * l->fatEntriesPerPage);
    l->maxAllocatableClusters = l->clustersPerCard * MAX_ALLOCATABLE_PERCENT / 100;
    l->pagesWritten = 1 + l->ifcCount + l->pagesPerCluster * l->fatCount + ROOT_DIR_ENTRY_COUNT;
}

/* Each step places what the next relies on; the first that finds no room
 * ends the layout, leaving the fields it did not reach at 0. */
Ps2LayoutResult computePs2Layout(u32 pageSize, u32 pagesPerBlock, u32 pageCount,
                                 const u32 *badBlockList, Ps2Layout *layout)
{
    memset(layout, 0, sizeof *layout);
    Ps2LayoutResult result = checkGeometry(pageSize, pagesPerBlock, pageCount);
    if (result != PS2_LAYOUT_OK)
        return result;
    deriveSizes(layout, pageSize, pagesPerBlock, pageCount);
    /* Block 0 holds the superblock, and two blocks are kept as backups. */
    if (layout->blocks < 2)
        return PS2_LAYOUT_TOO_SMALL;
    placeIndirectFat(layout, badBlockList);
    result = placeAllocOffset(layout, badBlockList);
    if (result != PS2_LAYOUT_OK)
        return result;
    result = placeBackupBlocks(layout, badBlockList);
    if (result != PS2_LAYOUT_OK)
        return result;
    result = boundAllocatableClusters(layout);
    if (result != PS2_LAYOUT_OK)
        return result;
    countWrittenStructures(layout);
    return PS2_LAYOUT_OK;
}

u32 ps2IfcPage(const Ps2Layout *layout, u32 ifcPage)
{
    u32 ppc = layout->pagesPerCluster;
    return layout->ifcList[ifcPage / ppc] * ppc + ifcPage % ppc;
}

u32 ps2FatCluster(const Ps2Layout *layout, u32 fatCluster)
{
    u32 ifcCluster = fatCluster / FAT_ENTRIES_PER_CLUSTER;
    return (layout->ifcCount - 1) + layout->ifcList[ifcCluster] + fatCluster + 1;
}

u32 ps2FatEntry(const Ps2Layout *layout, const u32 *badBlockList, u32 entry)
{
    if (entry == 0)
        return FAT_ENTRY_USED_LAST;
    if (isInBadBlock(badBlockList, layout->allocOffset + entry, layout->pageSize,
                     layout->pagesPerBlock))
        return FAT_ENTRY_BAD;
    return FAT_ENTRY_FREE;
}

/* Whether any of `count` pages from `first` lies in the block. */
static s32 pagesTouchBlock(const Ps2Layout *layout, u32 first, u32 count, u32 block)
{
    return first / layout->pagesPerBlock <= block &&
           block <= (first + count - 1) / layout->pagesPerBlock;
}

s32 ps2BlockHoldsStructure(const Ps2Layout *layout, u32 block)
{
    u32 ppc = layout->pagesPerCluster;
    if (pagesTouchBlock(layout, 0, 1, block))
        return 1;
    for (u32 p = 0; p < layout->ifcCount; p++)
        if (pagesTouchBlock(layout, ps2IfcPage(layout, p), 1, block))
            return 1;
    for (u32 f = 0; f < layout->fatCount; f++)
        if (pagesTouchBlock(layout, ps2FatCluster(layout, f) * ppc, ppc, block))
            return 1;
    return pagesTouchBlock(layout, layout->allocOffset * ppc, ROOT_DIR_ENTRY_COUNT, block);
}

u32 ps2LastStructureBlock(const Ps2Layout *layout)
{
    u32 lastRootPage = layout->allocOffset * layout->pagesPerCluster + ROOT_DIR_ENTRY_COUNT - 1;
    return lastRootPage / layout->pagesPerBlock;
}

void ps2FillSuperblock(CardSuperblock *sb, const Ps2Layout *layout, const u32 *badBlockList,
                       u32 cardFlags)
{
    const Ps2Layout *l = layout;
    memset(sb, 0, sizeof *sb);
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
    memcpy(sb->badBlockList, badBlockList, sizeof sb->badBlockList);
    sb->cardType = CARD_TYPE_PS2;
    sb->cardFlags = (u8)cardFlags;
    sb->clusterSize = CLUSTER_SIZE;
    sb->fatEntriesPerCluster = FAT_ENTRIES_PER_CLUSTER;
    sb->cardSizeMiB = l->cardSizeMiB;
    sb->reserved3 = SUPERBLOCK_RESERVED_MINUS1;
    sb->maxAllocatableClusters = l->maxAllocatableClusters;
    sb->reserved6 = SUPERBLOCK_RESERVED_MINUS1;
}

static void putU32(u8 *at, u32 value)
{
    memcpy(at, &value, sizeof value); /* both processors are little-endian */
}

void ps2FillIfcPage(const Ps2Layout *layout, u32 ifcPage, u8 erased, u8 *page)
{
    u32 perPage = layout->fatEntriesPerPage;
    memset(page, erased, layout->pageSize);
    for (u32 f = perPage * ifcPage; f < perPage * (ifcPage + 1) && f < layout->fatCount; f++)
        putU32(page + (f - perPage * ifcPage) * FAT_ENTRY_SIZE, ps2FatCluster(layout, f));
}

void ps2FillFatPage(const Ps2Layout *layout, const u32 *badBlockList, u32 fatCluster, u32 half,
                    u8 erased, u8 *page)
{
    u32 perPage = layout->fatEntriesPerPage;
    memset(page, erased, layout->pageSize);
    u32 first = fatCluster * FAT_ENTRIES_PER_CLUSTER + half * perPage;
    for (u32 j = 0; j < perPage && first + j < layout->allocEnd; j++)
        putU32(page + j * FAT_ENTRY_SIZE, ps2FatEntry(layout, badBlockList, first + j));
}

void ps2FillRootEntry(u32 index, CardDirEntry *entry)
{
    memset(entry, 0, sizeof *entry);
    entry->mode = index == 0 ? DIR_MODE_SELF : DIR_MODE_PARENT;
    entry->length = index == 0 ? ROOT_DIR_ENTRY_COUNT : 0;
    entry->created.stamp[1] = ROOT_STAMP_BYTE1;
    entry->created.year = ROOT_STAMP_YEAR;
    entry->modified = entry->created;
    strncpy(entry->name, index == 0 ? "." : "..", sizeof entry->name);
}
