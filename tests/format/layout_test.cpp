// Layout of a fresh PS2 file system and the placement around bad blocks, without a console
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "iop/card_format/ps2_layout.h"

namespace {

// Bad-block list in the fixed-size form computePs2Layout takes: every entry is BAD_BLOCK_NONE
// except the given blocks, which fill entries 0, 1, 2 and so on in order. The initializer list
// must not hold more than BAD_BLOCK_LIST_SIZE blocks.
struct BadList {
    uint32_t e[BAD_BLOCK_LIST_SIZE];
    BadList(std::initializer_list<uint32_t> blocks = {})
    {
        // Clear the whole array first, so the entries after the given blocks read as the end of
        // the list.
        for (auto &x : e)
            x = BAD_BLOCK_NONE;
        int i = 0;
        for (uint32_t b : blocks)
            e[i++] = b;
    }
};

// Inclusive ranges of card clusters.
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Merges the card clusters of FAT indices 0 to fatCount-1, in index order, into inclusive ranges.
// Clusters 9, 10, 11 give {{9, 11}}, while 9, 10, 12 give {{9, 10}, {12, 12}}, so any cluster the
// layout skips shows as a split.
Ranges fatClusterRanges(const Ps2Layout &l)
{
    Ranges r;
    for (uint32_t f = 0; f < l.fatCount; f++) {
        uint32_t c = ps2FatCluster(&l, f);
        // A range grows only when c is exactly one past its end. A cluster that jumps ahead, or
        // goes back, opens a new range.
        if (!r.empty() && r.back().second + 1 == c)
            r.back().second = c;
        else
            r.push_back({c, c});
    }
    return r;
}

// Page of each indirect-FAT entry, in ifcList order, as ps2IfcPage reports it.
std::vector<uint32_t> ifcPages(const Ps2Layout &l)
{
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < l.ifcCount; i++)
        p.push_back(ps2IfcPage(&l, i));
    return p;
}

// Expected layout of one card size with 512-byte pages, 16 pages per block and no bad blocks.
// fatClusters is in fatClusterRanges form, and rootPage is compared against allocOffset *
// pagesPerCluster.
struct SizeCase {
    const char *name;
    uint32_t pageCount, clustersPerCard, cardSizeMiB;
    std::vector<uint32_t> ifcList;
    uint32_t allocOffset, allocEnd, backup1, backup2, fatCount;
    Ranges fatClusters;
    std::vector<uint32_t> ifcPages;
    uint32_t rootPage, maxAllocatable, pagesWritten;
};

// 8 MB worked through: 16384 pages make 8192 two-page clusters and 1024 blocks, of which 1023 and
// 1022 are the backups. The indirect FAT is cluster 8 (page 16), and 32 FAT clusters 9-40 follow,
// so allocOffset is 41 and the root page is 82. allocEnd is 8192 - 41 - 16 = 8135, leaving out the
// backups' 16 clusters, and 32 FAT clusters of 256 entries cover it. pagesWritten 68 is page 0,
// one indirect-FAT page, 64 FAT pages and the root's two.
const SizeCase sizeCases[] = {
    {.name = "8 MB", .pageCount = 16384, .clustersPerCard = 8192, .cardSizeMiB = 8, .ifcList = {8},
     .allocOffset = 41, .allocEnd = 8135, .backup1 = 1023, .backup2 = 1022, .fatCount = 32,
     .fatClusters = {{9, 40}}, .ifcPages = {16}, .rootPage = 82, .maxAllocatable = 7946,
     .pagesWritten = 68},
    {.name = "16 MB", .pageCount = 32768, .clustersPerCard = 16384, .cardSizeMiB = 16,
     .ifcList = {8}, .allocOffset = 73, .allocEnd = 16295, .backup1 = 2047, .backup2 = 2046,
     .fatCount = 64, .fatClusters = {{9, 72}}, .ifcPages = {16}, .rootPage = 146,
     .maxAllocatable = 15892, .pagesWritten = 132},
    {.name = "32 MB", .pageCount = 65536, .clustersPerCard = 32768, .cardSizeMiB = 32,
     .ifcList = {8}, .allocOffset = 137, .allocEnd = 32615, .backup1 = 4095, .backup2 = 4094,
     .fatCount = 128, .fatClusters = {{9, 136}}, .ifcPages = {16}, .rootPage = 274,
     .maxAllocatable = 31784, .pagesWritten = 260},
    {.name = "64 MB", .pageCount = 131072, .clustersPerCard = 65536, .cardSizeMiB = 64,
     .ifcList = {8, 9}, .allocOffset = 266, .allocEnd = 65254, .backup1 = 8191, .backup2 = 8190,
     .fatCount = 255, .fatClusters = {{10, 264}}, .ifcPages = {16, 17}, .rootPage = 532,
     .maxAllocatable = 63569, .pagesWritten = 515},
    {.name = "128 MB", .pageCount = 262144, .clustersPerCard = 131072, .cardSizeMiB = 128,
     .ifcList = {8, 9, 10, 11}, .allocOffset = 524, .allocEnd = 130532, .backup1 = 16383,
     .backup2 = 16382, .fatCount = 510, .fatClusters = {{12, 267}, {269, 522}},
     .ifcPages = {16, 17, 18, 19}, .rootPage = 1048, .maxAllocatable = 127139,
     .pagesWritten = 1027},
};

// Lays out each card size with an empty bad-block list and compares every derived field with the
// table.
TEST(FormatLayout, WorkedSizes)
{
    BadList none;
    for (const SizeCase &c : sizeCases) {
        // Labels any failure inside the loop with the card size.
        SCOPED_TRACE(c.name);
        Ps2Layout l;
        // ASSERT, so a refused layout stops the test before the unset fields of l are read.
        ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, c.pageCount, none.e, &l));
        EXPECT_EQ(2u, l.pagesPerCluster);
        EXPECT_EQ(c.pageCount / 16, l.blocks);
        EXPECT_EQ(c.clustersPerCard, l.clustersPerCard);
        EXPECT_EQ(c.cardSizeMiB, l.cardSizeMiB);
        EXPECT_EQ(c.ifcList, std::vector<uint32_t>(l.ifcList, l.ifcList + l.ifcCount));
        // Entries of ifcList past ifcCount must be zero rather than whatever the struct held
        // before.
        for (uint32_t k = l.ifcCount; k < IFC_LIST_SIZE; k++)
            EXPECT_EQ(0u, l.ifcList[k]) << "ifcList entry " << k;
        EXPECT_EQ(c.allocOffset, l.allocOffset);
        EXPECT_EQ(c.allocEnd, l.allocEnd);
        EXPECT_EQ(c.backup1, l.backupBlock1);
        EXPECT_EQ(c.backup2, l.backupBlock2);
        EXPECT_EQ(c.fatCount, l.fatCount);
        EXPECT_EQ(c.fatClusters, fatClusterRanges(l));
        EXPECT_EQ(c.ifcPages, ifcPages(l));
        // The root's first page is the first page of the allocatable area.
        EXPECT_EQ(c.rootPage, l.allocOffset * l.pagesPerCluster);
        EXPECT_EQ(c.maxAllocatable, l.maxAllocatableClusters);
        EXPECT_EQ(c.pagesWritten, l.pagesWritten);
    }
}

TEST(FormatLayout, AroundBadBlocksOn8MB)
{
    Ps2Layout l;
    // Block 1 holds clusters 8-15 (8 clusters per block). The indirect FAT therefore moves to
    // cluster 16, the start of block 2 (page 32), and the FAT follows at 17-48. allocOffset
    // becomes 49, and allocEnd becomes 8192 - 49 - 16 = 8127.
    BadList block1{1};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block1.e, &l));
    EXPECT_EQ(16u, l.ifcList[0]);
    EXPECT_EQ(std::vector<uint32_t>{32}, ifcPages(l));
    EXPECT_EQ((Ranges{{17, 48}}), fatClusterRanges(l));
    EXPECT_EQ(49u, l.allocOffset);
    EXPECT_EQ(8127u, l.allocEnd);

    // Block 5 holds clusters 40-47. The FAT keeps 9-40 even though cluster 40 lies in that block,
    // and the allocatable area starts at 48, the first cluster of block 6, with allocEnd = 8192 -
    // 48 - 16 = 8128.
    BadList block5{5};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block5.e, &l));
    EXPECT_EQ(48u, l.allocOffset);
    EXPECT_EQ(8128u, l.allocEnd);
    EXPECT_EQ((Ranges{{9, 40}}), fatClusterRanges(l));
    EXPECT_EQ(1, isInBadBlock(block5.e, 40, 512, 16)) << "FAT cluster 40 lies in the bad block";

    // Block 100 holds clusters 800-807. FAT entries count from allocOffset 41, so entries 759-766
    // must be marked bad. Entry 0 is the root's single cluster, and every other entry below
    // allocEnd must be free.
    BadList block100{100};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block100.e, &l));
    // Collects every wrong entry so that one failure lists them all.
    std::string wrong;
    for (uint32_t e = 0; e < l.allocEnd; e++) {
        uint32_t want = e == 0 ? FAT_ENTRY_USED_LAST
                        : (e >= 759 && e <= 766) ? FAT_ENTRY_BAD
                                                 : FAT_ENTRY_FREE;
        if (ps2FatEntry(&l, block100.e, e) != want)
            wrong.append(" ").append(std::to_string(e));
    }
    EXPECT_EQ("", wrong) << "FAT entries with a wrong value";

    // With block 1023 bad, both backups move down one block, and the area ends at cluster 1021 * 8
    // = 8168.
    BadList block1023{1023};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block1023.e, &l));
    EXPECT_EQ(1022u, l.backupBlock1);
    EXPECT_EQ(1021u, l.backupBlock2);
    // The allocatable clusters stop below backup block 1021 (cluster 8168).
    EXPECT_EQ(8168u - 41u, l.allocEnd);
}

// Geometries that are refused or that only just fit. allocEnd is checked only for layouts that
// succeed.
TEST(FormatLayout, Limits)
{
    struct Case {
        const char *name;
        uint32_t pageSize, pagesPerBlock, pageCount;
        BadList bad;
        Ps2LayoutResult result;
        uint32_t allocEnd;
    };
    // 64 pages make 4 blocks of 8 clusters, with blocks 3 and 2 as the backups. Block 1 then holds
    // the indirect FAT (8), the FAT (9), the root (10) and five free clusters, so allocEnd is 16 -
    // 10 = 6. With 63 pages only 3 whole blocks remain. For 16390 pages the area stops at cluster
    // 8176, where block 1022 starts.
    const Case cases[] = {
        {.name = "256-byte pages", .pageSize = 256, .pagesPerBlock = 16, .pageCount = 16384,
         .bad = {}, .result = PS2_LAYOUT_PAGE_SIZE, .allocEnd = 0},
        {.name = "1024-byte pages", .pageSize = 1024, .pagesPerBlock = 16, .pageCount = 16384,
         .bad = {}, .result = PS2_LAYOUT_PAGE_SIZE, .allocEnd = 0},
        // Block 0 for the superblock, block 1 for the FAT and the root, two
        // backup blocks above: 64 pages at least.
        {.name = "64 pages: the root's cluster and five free", .pageSize = 512, .pagesPerBlock = 16,
         .pageCount = 64, .bad = {}, .result = PS2_LAYOUT_OK, .allocEnd = 6},
        {.name = "63 pages: backup block 1 would hold the FAT", .pageSize = 512,
         .pagesPerBlock = 16, .pageCount = 63, .bad = {}, .result = PS2_LAYOUT_TOO_SMALL,
         .allocEnd = 0},
        {.name = "54 pages", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 54, .bad = {},
         .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        {.name = "53 pages", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 53, .bad = {},
         .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        {.name = "64 pages, block 3 bad: backups 2 and 1", .pageSize = 512, .pagesPerBlock = 16,
         .pageCount = 64, .bad = {3}, .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        // Six pages past the last whole block: the area ends below backup block 1022.
        {.name = "16390 pages", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 16390, .bad = {},
         .result = PS2_LAYOUT_OK, .allocEnd = 8176 - 42},
        {.name = "8 pages", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 8, .bad = {},
         .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        {.name = "one page", .pageSize = 512, .pagesPerBlock = 2, .pageCount = 1, .bad = {},
         .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        {.name = "one block of 65534 pages", .pageSize = 512, .pagesPerBlock = 65534,
         .pageCount = 65536, .bad = {}, .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        // A cluster would lie across two blocks, and a placement to the first
        // cluster of a good block would leave it half in the bad one.
        {.name = "blocks of one page", .pageSize = 512, .pagesPerBlock = 1, .pageCount = 16384,
         .bad = {}, .result = PS2_LAYOUT_BLOCK_SIZE, .allocEnd = 0},
        {.name = "blocks of 15 pages", .pageSize = 512, .pagesPerBlock = 15, .pageCount = 16380,
         .bad = {0}, .result = PS2_LAYOUT_BLOCK_SIZE, .allocEnd = 0},
        {.name = "64 pages, block 1 bad", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 64,
         .bad = {1}, .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        {.name = "every block from 0 bad", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 512,
         .bad = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                 23, 24, 25, 26, 27, 28, 29, 30, 31},
         .result = PS2_LAYOUT_TOO_SMALL, .allocEnd = 0},
        {.name = "2097152 pages", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 2097152,
         .bad = {}, .result = PS2_LAYOUT_OK, .allocEnd = 1044424},
        {.name = "2097153 pages", .pageSize = 512, .pagesPerBlock = 16, .pageCount = 2097153,
         .bad = {}, .result = PS2_LAYOUT_TOO_LARGE, .allocEnd = 0},
    };
    // EXPECT rather than ASSERT, so every case is reported even after one fails.
    for (const Case &c : cases) {
        Ps2Layout l;
        EXPECT_EQ(c.result, computePs2Layout(c.pageSize, c.pagesPerBlock, c.pageCount, c.bad.e, &l))
            << c.name;
        if (c.result == PS2_LAYOUT_OK) {
            EXPECT_EQ(c.allocEnd, l.allocEnd) << c.name;
        }
    }
}

// With 512-byte pages and 16 pages per block, each block holds 8 clusters. Up moves a cluster that
// lies in a bad block to the first cluster of the next good block above, as in {7, 6} taking 48 to
// 64. Down moves it to the first cluster of the nearest good block below, as in {2, 0} taking 16
// to 8, or to CLUSTER_NONE if there is none. Clusters outside the bad blocks come back unchanged.
TEST(FormatPlacement, Examples)
{
    struct Case {
        const char *name;
        BadList bad;
        char op; // 'u' up, 'd' down, 'i' isInBadBlock
        uint32_t cluster, expected;
    };
    const Case cases[] = {
        {.name = "empty list, up", .bad = {}, .op = 'u', .cluster = 8, .expected = 8},
        {.name = "empty list, up in block 1023", .bad = {}, .op = 'u', .cluster = 8191,
         .expected = 8191},
        {.name = "empty list, down", .bad = {}, .op = 'd', .cluster = 8184, .expected = 8184},
        {.name = "empty list, down from 0", .bad = {}, .op = 'd', .cluster = 0, .expected = 0},
        {.name = "empty list, member", .bad = {}, .op = 'i', .cluster = 8, .expected = 0},
        {.name = "{1}: up from 8", .bad = {1}, .op = 'u', .cluster = 8, .expected = 16},
        {.name = "{1}: up from 9 goes to the block start", .bad = {1}, .op = 'u', .cluster = 9,
         .expected = 16},
        {.name = "{1}: down from 8", .bad = {1}, .op = 'd', .cluster = 8, .expected = 0},
        {.name = "{1}: up from 7 stays", .bad = {1}, .op = 'u', .cluster = 7, .expected = 7},
        {.name = "{1}: down from 17 stays", .bad = {1}, .op = 'd', .cluster = 17, .expected = 17},
        {.name = "{7, 6}: up from 48 over both", .bad = {7, 6}, .op = 'u', .cluster = 48,
         .expected = 64},
        {.name = "{1023}: down from 8184", .bad = {1023}, .op = 'd', .cluster = 8184,
         .expected = 8176},
        {.name = "{3}: 23 is outside", .bad = {3}, .op = 'i', .cluster = 23, .expected = 0},
        {.name = "{3}: 24", .bad = {3}, .op = 'i', .cluster = 24, .expected = 1},
        {.name = "{3}: 31", .bad = {3}, .op = 'i', .cluster = 31, .expected = 1},
        {.name = "{3}: 32 is outside", .bad = {3}, .op = 'i', .cluster = 32, .expected = 0},
        {.name = "{0}: nothing below block 0", .bad = {0}, .op = 'd', .cluster = 3,
         .expected = CLUSTER_NONE},
        {.name = "{2, 1, 0}: nothing below block 2", .bad = {2, 1, 0}, .op = 'd', .cluster = 16,
         .expected = CLUSTER_NONE},
        {.name = "{2, 0}: down from block 2 stops at 1", .bad = {2, 0}, .op = 'd', .cluster = 16,
         .expected = 8},
    };
    for (const Case &c : cases) {
        // Routes each case to its routine. The int from isInBadBlock is cast so that all three ops
        // compare as uint32_t.
        uint32_t got = c.op == 'u'   ? skipBadBlockUp(c.bad.e, c.cluster, 512, 16)
                       : c.op == 'd' ? skipBadBlockDown(c.bad.e, c.cluster, 512, 16)
                                     : (uint32_t)isInBadBlock(c.bad.e, c.cluster, 512, 16);
        EXPECT_EQ(c.expected, got) << c.name;
    }

    // Only the first 32 entries count, and the list ends at its first empty entry.
    BadList gap{5};
    // Entry 1 stays BAD_BLOCK_NONE, so block 3 in entry 2 lies past the end of the list. Cluster
    // 24, the first of block 3, therefore counts as good and is not moved.
    gap.e[2] = 3;
    EXPECT_EQ(0, isInBadBlock(gap.e, 24, 512, 16));
    EXPECT_EQ(24u, skipBadBlockUp(gap.e, 24, 512, 16));
}

// Over many geometries, with and without bad blocks: every page the format
// writes is distinct and lies on the card, the indirect FAT and the FAT lie
// below the allocatable area, the FAT covers allocEnd clusters, the pages add
// up to pagesWritten, and the two backup blocks are distinct whole blocks of
// the card that hold no written page and no allocatable cluster. Above 1048576 pages the indirect-FAT clusters reach
// past the first block of ifcList[0].
TEST(FormatLayout, StructuresNeverOverlap)
{
    // Fixed seed, so the random page counts and bad blocks repeat from run to run.
    std::mt19937 rng(99);
    // Sizes around the smallest layouts, powers of two and their neighbours, and 2097152, the
    // largest count Limits accepts.
    std::vector<uint32_t> counts = {54, 55, 63, 64, 65, 100, 1000, 16384, 16390, 65535, 65536, 65537,
                                    131072, 262144, 524287, 524288, 524289, 1048576, 1048577,
                                    1572864, 2097151, 2097152};
    for (int i = 0; i < 60; i++)
        counts.push_back(54 + rng() % 2097099);
    int checked = 0;
    for (uint32_t ppb : {2u, 4u, 16u, 32u, 64u}) {
        for (uint32_t pageCount : counts) {
            for (int variant = 0; variant < 2; variant++) {
                BadList bad;
                // Four distinct bad blocks among blocks 0-39, near the start where the indirect
                // FAT, the FAT and the root are placed.
                if (variant == 1) {
                    std::set<uint32_t> blocks;
                    while (blocks.size() < 4)
                        blocks.insert(rng() % 40);
                    int k = 0;
                    for (uint32_t b : blocks)
                        bad.e[k++] = b;
                }
                Ps2Layout l;
                // Refused geometries are skipped and only laid-out ones are counted.
                if (computePs2Layout(512, ppb, pageCount, bad.e, &l) != PS2_LAYOUT_OK)
                    continue;
                checked++;
                std::string where = "pageCount " + std::to_string(pageCount) + ", ppb " +
                                    std::to_string(ppb) + (variant ? ", bad blocks" : "");
                // Each FAT cluster holds 256 entries, so fatCount clusters must cover allocEnd.
                ASSERT_LE(l.allocEnd, l.fatCount * 256u) << where;
                ASSERT_LE(l.allocOffset + l.allocEnd, l.clustersPerCard) << where;
                // Page 0 is always written, whatever the layout.
                std::vector<uint32_t> pages = {0};
                for (uint32_t p = 0; p < l.ifcCount; p++) {
                    uint32_t page = ps2IfcPage(&l, p);
                    // page / 2 is the page's cluster, with two pages per cluster.
                    ASSERT_LT(page / 2, l.allocOffset) << where;
                    pages.push_back(page);
                }
                for (uint32_t f = 0; f < l.fatCount; f++) {
                    uint32_t c = ps2FatCluster(&l, f);
                    ASSERT_LT(c, l.allocOffset) << where << ": FAT cluster " << f;
                    pages.push_back(c * 2);
                    pages.push_back(c * 2 + 1);
                }
                // The root's cluster, the first allocatable one, takes two pages.
                pages.push_back(l.allocOffset * 2);
                pages.push_back(l.allocOffset * 2 + 1);
                std::sort(pages.begin(), pages.end());
                // After sorting, a page listed twice shows up as two equal neighbours.
                auto twice = std::adjacent_find(pages.begin(), pages.end());
                ASSERT_TRUE(twice == pages.end()) << where << ": page " << *twice << " written twice";
                // With no duplicates, the number of pages gathered must equal the count the layout
                // reports.
                ASSERT_EQ(l.pagesWritten, pages.size()) << where;
                ASSERT_LT(pages.back(), pageCount) << where;
                ASSERT_NE(l.backupBlock1, l.backupBlock2) << where;
                for (uint32_t backup : {l.backupBlock1, l.backupBlock2}) {
                    ASSERT_LT(backup, l.blocks) << where;
                    for (uint32_t page : pages)
                        ASSERT_NE(page / ppb, backup) << where << ": page " << page;
                    // Last page of the allocatable area, for example (41 + 8135) * 2 - 1 = 16351
                    // on 8 MB, which lies in block 1021, below both backups.
                    uint32_t lastAllocPage = (l.allocOffset + l.allocEnd) * 2 - 1;
                    ASSERT_LT(lastAllocPage / ppb, backup) << where << ": allocatable area";
                }
            }
        }
    }
    // 5 block sizes × 82 page counts × 2 variants give 820 tries, and more than 500 of them must
    // lay out.
    EXPECT_GT(checked, 500) << "geometries laid out";
}

} // namespace
