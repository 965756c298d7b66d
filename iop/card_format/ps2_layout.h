/* PS2 memory-card file system: on-card records and the layout of a fresh card */
#pragma once

#include <cstddef>

#include "common/memory_card.h"
#include "common/types.h"
#include "iop/card_format/bad_blocks.h"

/*
 * The file system on a PS2 card, as the format lays it down.
 *
 * Pages and clusters. A page holds pageSize data bytes (PS2_PAGE_SIZE, the
 * only page size laid out) and a spare area
 * with the ECC of its data. A cluster is CLUSTER_SIZE (1024) bytes: two
 * pages. An erase block holds pagesPerBlock pages (16: eight clusters).
 * Cluster and block numbers are absolute: cluster 0 starts at page 0.
 *
 * Superblock. Page 0 starts with the CardSuperblock record below; the rest of
 * the page holds the erased value (0xFF, or 0x00 on cards whose flags have
 * bit 0x10). It names the geometry, the first allocatable cluster
 * (allocOffset) and the number of allocatable clusters (allocEnd), two backup
 * blocks near the end of the card that the format leaves erased, the list of
 * indirect-FAT clusters (ifcList) and the list of bad blocks. The backup
 * blocks share no block with a structure or an allocatable cluster: allocEnd
 * stops short of them.
 *
 * Indirect FAT. An indirect-FAT cluster holds 256 u32 entries, 128 per page:
 * entry j of indirect-FAT page p is the card cluster of FAT cluster 128p + j.
 * The indirect-FAT clusters are consecutive from ifcList[0], the first
 * cluster from 8 up in a block that is not bad; ifcList holds one entry per
 * indirect-FAT page the card may need, (last page >> 16) + 1 of them, and
 * only the clusters that hold written pages are written.
 *
 * FAT. A FAT cluster holds 256 u32 entries, 128 per page; FAT entry e
 * describes allocatable cluster e, card cluster allocOffset + e: 0xFFFFFFFF
 * for the root directory's cluster 0, 0xFFFFFFFD for a cluster in a bad
 * block, 0x7FFFFFFF for a free cluster. Entries from allocEnd on hold the
 * erased value. The FAT clusters follow the indirect FAT: FAT cluster f lies
 * at (ifcCount - 1) + ifcList[f / 256] + f + 1, so the FAT of each further
 * indirect-FAT cluster starts one cluster later. Only ifcList[0], allocOffset
 * and the backup blocks are moved around bad blocks; a FAT cluster may lie in
 * one.
 *
 * Root directory. Allocatable cluster 0 holds two 512-byte CardDirEntry
 * records, "." and "..": one per page.
 */

#define PS2_FIRST_IFC_CLUSTER 8
#define IFC_LIST_SIZE 32
#define FAT_ENTRY_SIZE 4
#define FAT_ENTRIES_PER_CLUSTER (CLUSTER_SIZE / FAT_ENTRY_SIZE)
/* The largest card laid out: its indirect-FAT pages fill every entry of
 * ifcList (2,097,152 pages of 512 bytes). */
#define PS2_MAX_PAGE_COUNT                                                                         \
    ((u32)(IFC_LIST_SIZE * (PS2_PAGE_SIZE / FAT_ENTRY_SIZE) * FAT_ENTRIES_PER_CLUSTER *           \
           (CLUSTER_SIZE / PS2_PAGE_SIZE)))
#define FAT_ENTRY_USED_LAST 0xFFFFFFFFu /* the root directory's single cluster */
#define FAT_ENTRY_BAD 0xFFFFFFFDu
#define FAT_ENTRY_FREE 0x7FFFFFFFu
#define ROOT_DIR_ENTRY_COUNT 2
#define MAX_ALLOCATABLE_PERCENT 97
#define SUPERBLOCK_MAGIC "Sony PS2 Memory Card Format 1.2.0.0"
#define SUPERBLOCK_MAGIC_SIZE 40
#define SUPERBLOCK_RESERVED_FF00 0xFF00
#define SUPERBLOCK_RESERVED_MINUS1 (-1)

struct CardSuperblock {
    char magic[SUPERBLOCK_MAGIC_SIZE];
    u16 pageSize;
    u16 pagesPerCluster;
    u16 pagesPerBlock;
    u16 reserved0; /* SUPERBLOCK_RESERVED_FF00 */
    u32 clustersPerCard;
    u32 allocOffset;
    u32 allocEnd;
    u32 rootDirCluster; /* allocatable cluster of the root directory: 0 */
    u32 backupBlock1;
    u32 backupBlock2;
    u8 reserved1[8];
    u32 ifcList[IFC_LIST_SIZE];      /* unused entries 0 */
    u32 badBlockList[BAD_BLOCK_LIST_SIZE]; /* unused entries BAD_BLOCK_NONE */
    u8 cardType;
    u8 cardFlags;
    u16 reserved2;
    u32 clusterSize;
    u32 fatEntriesPerCluster;
    u32 cardSizeMiB;
    s32 reserved3; /* SUPERBLOCK_RESERVED_MINUS1 */
    u8 reserved4[12];
    u32 maxAllocatableClusters;
    u8 reserved5[8];
    s32 reserved6; /* SUPERBLOCK_RESERVED_MINUS1 */
};

static_assert(sizeof(CardSuperblock) == 0x180, "the superblock is 384 bytes");
static_assert(offsetof(CardSuperblock, magic) == 0x000);
static_assert(offsetof(CardSuperblock, pageSize) == 0x028);
static_assert(offsetof(CardSuperblock, pagesPerCluster) == 0x02A);
static_assert(offsetof(CardSuperblock, pagesPerBlock) == 0x02C);
static_assert(offsetof(CardSuperblock, reserved0) == 0x02E);
static_assert(offsetof(CardSuperblock, clustersPerCard) == 0x030);
static_assert(offsetof(CardSuperblock, allocOffset) == 0x034);
static_assert(offsetof(CardSuperblock, allocEnd) == 0x038);
static_assert(offsetof(CardSuperblock, rootDirCluster) == 0x03C);
static_assert(offsetof(CardSuperblock, backupBlock1) == 0x040);
static_assert(offsetof(CardSuperblock, backupBlock2) == 0x044);
static_assert(offsetof(CardSuperblock, reserved1) == 0x048);
static_assert(offsetof(CardSuperblock, ifcList) == 0x050);
static_assert(offsetof(CardSuperblock, badBlockList) == 0x0D0);
static_assert(offsetof(CardSuperblock, cardType) == 0x150);
static_assert(offsetof(CardSuperblock, cardFlags) == 0x151);
static_assert(offsetof(CardSuperblock, reserved2) == 0x152);
static_assert(offsetof(CardSuperblock, clusterSize) == 0x154);
static_assert(offsetof(CardSuperblock, fatEntriesPerCluster) == 0x158);
static_assert(offsetof(CardSuperblock, cardSizeMiB) == 0x15C);
static_assert(offsetof(CardSuperblock, reserved3) == 0x160);
static_assert(offsetof(CardSuperblock, reserved4) == 0x164);
static_assert(offsetof(CardSuperblock, maxAllocatableClusters) == 0x170);
static_assert(offsetof(CardSuperblock, reserved5) == 0x174);
static_assert(offsetof(CardSuperblock, reserved6) == 0x17C);

/* A time stamp of a directory entry. The root's entries carry
 * ROOT_STAMP_BYTE1 in stamp[1] and ROOT_STAMP_YEAR, the rest 0. */
struct CardTime {
    u8 stamp[6];
    u16 year;
};
static_assert(sizeof(CardTime) == 8);
static_assert(offsetof(CardTime, year) == 6);

#define ROOT_STAMP_BYTE1 0x0B
#define ROOT_STAMP_YEAR 2000
#define DIR_MODE_SELF 0x8427   /* the root's "." entry */
#define DIR_MODE_PARENT 0xA426 /* the root's ".." entry */
#define DIR_NAME_SIZE 32

struct CardDirEntry {
    u16 mode;
    u16 reserved0;
    u32 length; /* entries of a directory: the root's "." counts 2 */
    CardTime created;
    u8 reserved1[8];
    CardTime modified;
    u8 reserved2[32];
    char name[DIR_NAME_SIZE];
    u8 reserved3[416];
};
static_assert(sizeof(CardDirEntry) == PS2_PAGE_SIZE, "a directory entry fills a page");
static_assert(offsetof(CardDirEntry, mode) == 0x00);
static_assert(offsetof(CardDirEntry, length) == 0x04);
static_assert(offsetof(CardDirEntry, created) == 0x08);
static_assert(offsetof(CardDirEntry, reserved1) == 0x10);
static_assert(offsetof(CardDirEntry, modified) == 0x18);
static_assert(offsetof(CardDirEntry, reserved2) == 0x20);
static_assert(offsetof(CardDirEntry, name) == 0x40);
static_assert(offsetof(CardDirEntry, reserved3) == 0x60);

/* Everything the format derives from the geometry and the bad-block list. */
struct Ps2Layout {
    u32 pageSize;
    u32 pagesPerBlock;
    u32 pageCount;
    u32 pagesPerCluster;
    u32 blocks;          /* whole erase blocks */
    u32 clustersPerCard;
    u32 cardSizeMiB;
    u32 ifcCount;        /* entries of ifcList, and indirect-FAT pages written */
    u32 ifcList[IFC_LIST_SIZE];
    u32 allocOffset;
    u32 allocEnd;
    u32 backupBlock1;
    u32 backupBlock2;
    u32 fatCount;        /* FAT clusters written */
    u32 maxAllocatableClusters;
    u32 fatEntriesPerPage;  /* 128 */
    u32 pagesWritten;    /* by the write phase: superblock, indirect FAT, FAT, root */
};

enum Ps2LayoutResult {
    PS2_LAYOUT_OK = 0,
    PS2_LAYOUT_PAGE_SIZE,  /* a page size other than PS2_PAGE_SIZE */
    PS2_LAYOUT_BLOCK_SIZE, /* blocks that are not whole clusters */
    PS2_LAYOUT_TOO_LARGE,  /* more than PS2_MAX_PAGE_COUNT pages */
    PS2_LAYOUT_TOO_SMALL,  /* no room for the structures, the backups and one allocatable cluster */
    PS2_LAYOUT_NO_PLACE,   /* bad blocks leave no place for a structure */
};

extern "C" {

/* Derives the layout. badBlockList holds BAD_BLOCK_LIST_SIZE entries; the
 * result is PS2_LAYOUT_OK, or why no valid file system fits. */
Ps2LayoutResult computePs2Layout(u32 pageSize, u32 pagesPerBlock, u32 pageCount,
                                 const u32 *badBlockList, Ps2Layout *layout);

/* Card page of indirect-FAT page p: page p mod 2 of cluster ifcList[p / 2]. */
u32 ps2IfcPage(const Ps2Layout *layout, u32 ifcPage);
/* Card cluster of FAT cluster f. */
u32 ps2FatCluster(const Ps2Layout *layout, u32 fatCluster);
/* Value of FAT entry e below allocEnd. */
u32 ps2FatEntry(const Ps2Layout *layout, const u32 *badBlockList, u32 entry);
/* Whether the format writes a page of this block: the superblock, an
 * indirect-FAT or FAT page, or the root directory. */
s32 ps2BlockHoldsStructure(const Ps2Layout *layout, u32 block);
/* The highest block that holds a structure: the root directory's. */
u32 ps2LastStructureBlock(const Ps2Layout *layout);

/* The pages the format writes, each built whole in a buffer of the layout's
 * pageSize bytes; `erased` is the byte an erased page reads as. */

/* The superblock of the layout and the bad-block list (BAD_BLOCK_LIST_SIZE
 * entries); the fields no value is named for are 0. */
void ps2FillSuperblock(CardSuperblock *sb, const Ps2Layout *layout, const u32 *badBlockList,
                       u32 cardFlags);
/* Indirect-FAT page p: the card clusters of the FAT clusters it addresses. */
void ps2FillIfcPage(const Ps2Layout *layout, u32 ifcPage, u8 erased, u8 *page);
/* Page `half` of FAT cluster f: its FAT entries below allocEnd. */
void ps2FillFatPage(const Ps2Layout *layout, const u32 *badBlockList, u32 fatCluster, u32 half,
                    u8 erased, u8 *page);
/* Root directory entry i (0 ".", 1 ".."): a page of its own. */
void ps2FillRootEntry(u32 index, CardDirEntry *entry);

} /* extern "C" */
