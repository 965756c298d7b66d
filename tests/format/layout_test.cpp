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

struct BadList {
    uint32_t e[BAD_BLOCK_LIST_SIZE];
    BadList(std::initializer_list<uint32_t> blocks = {})
    {
        for (auto &x : e)
            x = BAD_BLOCK_NONE;
        int i = 0;
        for (uint32_t b : blocks)
            e[i++] = b;
    }
};

// Inclusive ranges of card clusters.
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges fatClusterRanges(const Ps2Layout &l)
{
    Ranges r;
    for (uint32_t f = 0; f < l.fatCount; f++) {
        uint32_t c = ps2FatCluster(&l, f);
        if (!r.empty() && r.back().second + 1 == c)
            r.back().second = c;
        else
            r.push_back({c, c});
    }
    return r;
}

std::vector<uint32_t> ifcPages(const Ps2Layout &l)
{
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < l.ifcCount; i++)
        p.push_back(ps2IfcPage(&l, i));
    return p;
}

struct SizeCase {
    const char *name;
    uint32_t pageCount, clustersPerCard, cardSizeMiB;
    std::vector<uint32_t> ifcList;
    uint32_t allocOffset, allocEnd, backup1, backup2, fatCount;
    Ranges fatClusters;
    std::vector<uint32_t> ifcPages;
    uint32_t rootPage, maxAllocatable, pagesWritten;
};

const SizeCase sizeCases[] = {
    {"8 MB", 16384, 8192, 8, {8}, 41, 8135, 1023, 1022, 32, {{9, 40}}, {16}, 82, 7946, 68},
    {"16 MB", 32768, 16384, 16, {8}, 73, 16295, 2047, 2046, 64, {{9, 72}}, {16}, 146, 15892, 132},
    {"32 MB", 65536, 32768, 32, {8}, 137, 32615, 4095, 4094, 128, {{9, 136}}, {16}, 274, 31784,
     260},
    {"64 MB", 131072, 65536, 64, {8, 9}, 266, 65254, 8191, 8190, 255, {{10, 264}}, {16, 17}, 532,
     63569, 515},
    {"128 MB", 262144, 131072, 128, {8, 9, 10, 11}, 524, 130532, 16383, 16382, 510,
     {{12, 267}, {269, 522}}, {16, 17, 18, 19}, 1048, 127139, 1027},
};

TEST(FormatLayout, WorkedSizes)
{
    BadList none;
    for (const SizeCase &c : sizeCases) {
        SCOPED_TRACE(c.name);
        Ps2Layout l;
        ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, c.pageCount, none.e, &l));
        EXPECT_EQ(2u, l.pagesPerCluster);
        EXPECT_EQ(c.pageCount / 16, l.blocks);
        EXPECT_EQ(c.clustersPerCard, l.clustersPerCard);
        EXPECT_EQ(c.cardSizeMiB, l.cardSizeMiB);
        EXPECT_EQ(c.ifcList, std::vector<uint32_t>(l.ifcList, l.ifcList + l.ifcCount));
        for (uint32_t k = l.ifcCount; k < IFC_LIST_SIZE; k++)
            EXPECT_EQ(0u, l.ifcList[k]) << "ifcList entry " << k;
        EXPECT_EQ(c.allocOffset, l.allocOffset);
        EXPECT_EQ(c.allocEnd, l.allocEnd);
        EXPECT_EQ(c.backup1, l.backupBlock1);
        EXPECT_EQ(c.backup2, l.backupBlock2);
        EXPECT_EQ(c.fatCount, l.fatCount);
        EXPECT_EQ(c.fatClusters, fatClusterRanges(l));
        EXPECT_EQ(c.ifcPages, ifcPages(l));
        EXPECT_EQ(c.rootPage, l.allocOffset * l.pagesPerCluster);
        EXPECT_EQ(c.maxAllocatable, l.maxAllocatableClusters);
        EXPECT_EQ(c.pagesWritten, l.pagesWritten);
    }
}

TEST(FormatLayout, AroundBadBlocksOn8MB)
{
    Ps2Layout l;
    BadList block1{1};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block1.e, &l));
    EXPECT_EQ(16u, l.ifcList[0]);
    EXPECT_EQ(std::vector<uint32_t>{32}, ifcPages(l));
    EXPECT_EQ((Ranges{{17, 48}}), fatClusterRanges(l));
    EXPECT_EQ(49u, l.allocOffset);
    EXPECT_EQ(8127u, l.allocEnd);

    BadList block5{5};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block5.e, &l));
    EXPECT_EQ(48u, l.allocOffset);
    EXPECT_EQ(8128u, l.allocEnd);
    EXPECT_EQ((Ranges{{9, 40}}), fatClusterRanges(l));
    EXPECT_EQ(1, isInBadBlock(block5.e, 40, 512, 16)) << "FAT cluster 40 lies in the bad block";

    BadList block100{100};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block100.e, &l));
    std::string wrong;
    for (uint32_t e = 0; e < l.allocEnd; e++) {
        uint32_t want = e == 0 ? FAT_ENTRY_USED_LAST
                        : (e >= 759 && e <= 766) ? FAT_ENTRY_BAD
                                                 : FAT_ENTRY_FREE;
        if (ps2FatEntry(&l, block100.e, e) != want)
            wrong += " " + std::to_string(e);
    }
    EXPECT_EQ("", wrong) << "FAT entries with a wrong value";

    BadList block1023{1023};
    ASSERT_EQ(PS2_LAYOUT_OK, computePs2Layout(512, 16, 16384, block1023.e, &l));
    EXPECT_EQ(1022u, l.backupBlock1);
    EXPECT_EQ(1021u, l.backupBlock2);
    // The allocatable clusters stop below backup block 1021 (cluster 8168).
    EXPECT_EQ(8168u - 41u, l.allocEnd);
}

TEST(FormatLayout, Limits)
{
    struct Case {
        const char *name;
        uint32_t pageSize, pagesPerBlock, pageCount;
        BadList bad;
        Ps2LayoutResult result;
        uint32_t allocEnd;
    };
    const Case cases[] = {
        {"256-byte pages", 256, 16, 16384, {}, PS2_LAYOUT_PAGE_SIZE, 0},
        {"1024-byte pages", 1024, 16, 16384, {}, PS2_LAYOUT_PAGE_SIZE, 0},
        // Block 0 for the superblock, block 1 for the FAT and the root, two
        // backup blocks above: 64 pages at least.
        {"64 pages: the root's cluster and five free", 512, 16, 64, {}, PS2_LAYOUT_OK, 6},
        {"63 pages: backup block 1 would hold the FAT", 512, 16, 63, {}, PS2_LAYOUT_TOO_SMALL, 0},
        {"54 pages", 512, 16, 54, {}, PS2_LAYOUT_TOO_SMALL, 0},
        {"53 pages", 512, 16, 53, {}, PS2_LAYOUT_TOO_SMALL, 0},
        {"64 pages, block 3 bad: backups 2 and 1", 512, 16, 64, {3}, PS2_LAYOUT_TOO_SMALL, 0},
        // Six pages past the last whole block: the area ends below backup block 1022.
        {"16390 pages", 512, 16, 16390, {}, PS2_LAYOUT_OK, 8176 - 42},
        {"8 pages", 512, 16, 8, {}, PS2_LAYOUT_TOO_SMALL, 0},
        {"one page", 512, 2, 1, {}, PS2_LAYOUT_TOO_SMALL, 0},
        {"one block of 65534 pages", 512, 65534, 65536, {}, PS2_LAYOUT_TOO_SMALL, 0},
        // A cluster would lie across two blocks, and a placement to the first
        // cluster of a good block would leave it half in the bad one.
        {"blocks of one page", 512, 1, 16384, {}, PS2_LAYOUT_BLOCK_SIZE, 0},
        {"blocks of 15 pages", 512, 15, 16380, {0}, PS2_LAYOUT_BLOCK_SIZE, 0},
        {"64 pages, block 1 bad", 512, 16, 64, {1}, PS2_LAYOUT_TOO_SMALL, 0},
        {"every block from 0 bad", 512, 16, 512, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                  14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                  26, 27, 28, 29, 30, 31},
         PS2_LAYOUT_TOO_SMALL, 0},
        {"2097152 pages", 512, 16, 2097152, {}, PS2_LAYOUT_OK, 1044424},
        {"2097153 pages", 512, 16, 2097153, {}, PS2_LAYOUT_TOO_LARGE, 0},
    };
    for (const Case &c : cases) {
        Ps2Layout l;
        EXPECT_EQ(c.result, computePs2Layout(c.pageSize, c.pagesPerBlock, c.pageCount, c.bad.e, &l))
            << c.name;
        if (c.result == PS2_LAYOUT_OK) {
            EXPECT_EQ(c.allocEnd, l.allocEnd) << c.name;
        }
    }
}

TEST(FormatPlacement, Examples)
{
    struct Case {
        const char *name;
        BadList bad;
        char op; // 'u' up, 'd' down, 'i' isInBadBlock
        uint32_t cluster, expected;
    };
    const Case cases[] = {
        {"empty list, up", {}, 'u', 8, 8},
        {"empty list, up in block 1023", {}, 'u', 8191, 8191},
        {"empty list, down", {}, 'd', 8184, 8184},
        {"empty list, down from 0", {}, 'd', 0, 0},
        {"empty list, member", {}, 'i', 8, 0},
        {"{1}: up from 8", {1}, 'u', 8, 16},
        {"{1}: up from 9 goes to the block start", {1}, 'u', 9, 16},
        {"{1}: down from 8", {1}, 'd', 8, 0},
        {"{1}: up from 7 stays", {1}, 'u', 7, 7},
        {"{1}: down from 17 stays", {1}, 'd', 17, 17},
        {"{7, 6}: up from 48 over both", {7, 6}, 'u', 48, 64},
        {"{1023}: down from 8184", {1023}, 'd', 8184, 8176},
        {"{3}: 23 is outside", {3}, 'i', 23, 0},
        {"{3}: 24", {3}, 'i', 24, 1},
        {"{3}: 31", {3}, 'i', 31, 1},
        {"{3}: 32 is outside", {3}, 'i', 32, 0},
        {"{0}: nothing below block 0", {0}, 'd', 3, CLUSTER_NONE},
        {"{2, 1, 0}: nothing below block 2", {2, 1, 0}, 'd', 16, CLUSTER_NONE},
        {"{2, 0}: down from block 2 stops at 1", {2, 0}, 'd', 16, 8},
    };
    for (const Case &c : cases) {
        uint32_t got = c.op == 'u'   ? skipBadBlockUp(c.bad.e, c.cluster, 512, 16)
                       : c.op == 'd' ? skipBadBlockDown(c.bad.e, c.cluster, 512, 16)
                                     : (uint32_t)isInBadBlock(c.bad.e, c.cluster, 512, 16);
        EXPECT_EQ(c.expected, got) << c.name;
    }

    // Only the first 32 entries count, and the list ends at its first empty entry.
    BadList gap{5};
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
    std::mt19937 rng(99);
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
                if (variant == 1) {
                    std::set<uint32_t> blocks;
                    while (blocks.size() < 4)
                        blocks.insert(rng() % 40);
                    int k = 0;
                    for (uint32_t b : blocks)
                        bad.e[k++] = b;
                }
                Ps2Layout l;
                if (computePs2Layout(512, ppb, pageCount, bad.e, &l) != PS2_LAYOUT_OK)
                    continue;
                checked++;
                std::string where = "pageCount " + std::to_string(pageCount) + ", ppb " +
                                    std::to_string(ppb) + (variant ? ", bad blocks" : "");
                ASSERT_LE(l.allocEnd, l.fatCount * 256u) << where;
                ASSERT_LE(l.allocOffset + l.allocEnd, l.clustersPerCard) << where;
                std::vector<uint32_t> pages = {0};
                for (uint32_t p = 0; p < l.ifcCount; p++) {
                    uint32_t page = ps2IfcPage(&l, p);
                    ASSERT_LT(page / 2, l.allocOffset) << where;
                    pages.push_back(page);
                }
                for (uint32_t f = 0; f < l.fatCount; f++) {
                    uint32_t c = ps2FatCluster(&l, f);
                    ASSERT_LT(c, l.allocOffset) << where << ": FAT cluster " << f;
                    pages.push_back(c * 2);
                    pages.push_back(c * 2 + 1);
                }
                pages.push_back(l.allocOffset * 2);
                pages.push_back(l.allocOffset * 2 + 1);
                std::sort(pages.begin(), pages.end());
                auto twice = std::adjacent_find(pages.begin(), pages.end());
                ASSERT_TRUE(twice == pages.end()) << where << ": page " << *twice << " written twice";
                ASSERT_EQ(l.pagesWritten, pages.size()) << where;
                ASSERT_LT(pages.back(), pageCount) << where;
                ASSERT_NE(l.backupBlock1, l.backupBlock2) << where;
                for (uint32_t backup : {l.backupBlock1, l.backupBlock2}) {
                    ASSERT_LT(backup, l.blocks) << where;
                    for (uint32_t page : pages)
                        ASSERT_NE(page / ppb, backup) << where << ": page " << page;
                    uint32_t lastAllocPage = (l.allocOffset + l.allocEnd) * 2 - 1;
                    ASSERT_LT(lastAllocPage / ppb, backup) << where << ": allocatable area";
                }
            }
        }
    }
    EXPECT_GT(checked, 500) << "geometries laid out";
}

} // namespace
