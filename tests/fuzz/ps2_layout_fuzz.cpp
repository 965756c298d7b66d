// Fuzz target: the PS2 layout and cluster placement over arbitrary geometries and bad-block lists.
//
// Input: page size (2 bytes), pages per block (2), page count (4), then up
// to 32 bad-block entries (4 bytes each; missing entries are empty), all
// little-endian. A page size byte pair of 0 stands for the standard 512, so
// that most inputs reach the layout. The layout must refuse, or name only
// structures that lie inside the card, apart from each other and outside the
// backup blocks, with the allocatable clusters below the backup blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

#include "iop/card_format/bad_blocks.h"
#include "iop/card_format/ps2_layout.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t HEADER_BYTES = 2 + 2 + 4;

struct Card {
    u32 pageSize;
    u32 pagesPerBlock;
    u32 pageCount;
    u32 badBlocks[BAD_BLOCK_LIST_SIZE];
};

bool listed(const Card &card, u32 block)
{
    for (u32 i = 0; i < BAD_BLOCK_LIST_SIZE && card.badBlocks[i] != BAD_BLOCK_NONE; i++)
        if (card.badBlocks[i] == block)
            return true;
    return false;
}

// The placement moves a cluster out of a listed block, never into one.
void checkPlacement(const Card &card, u32 cluster)
{
    const u32 ppc = CLUSTER_SIZE / card.pageSize;
    auto blockOf = [&](u32 c) { return u32(u64{c} * ppc / card.pagesPerBlock); };
    u32 up = skipBadBlockUp(card.badBlocks, cluster, card.pageSize, card.pagesPerBlock);
    FUZZ_CHECK(up == cluster ? !listed(card, blockOf(cluster)) || card.badBlocks[0] == BAD_BLOCK_NONE
                             : up > cluster && !listed(card, blockOf(up)),
               "cluster %u placed up at %u", cluster, up);
    u32 down = skipBadBlockDown(card.badBlocks, cluster, card.pageSize, card.pagesPerBlock);
    FUZZ_CHECK(down == CLUSTER_NONE || down == cluster || (down < cluster && !listed(card, blockOf(down))),
               "cluster %u placed down at %u", cluster, down);
}

struct Checker {
    const Card &card;
    const Ps2Layout &l;
    std::set<u32> clusters; // every cluster a structure takes

    u32 blockOfPage(u32 page) const { return page / l.pagesPerBlock; }
    bool inBackup(u32 block) const { return block == l.backupBlock1 || block == l.backupBlock2; }

    // A structure of `pages` pages from `first`: inside the card, outside the backups.
    void structure(const char *what, u32 index, u64 first, u32 pages)
    {
        FUZZ_CHECK(first + pages <= l.pageCount, "%s %u: pages %llu to %llu, the card has %u", what,
                   index, (unsigned long long)first, (unsigned long long)(first + pages - 1),
                   l.pageCount);
        for (u64 page = first; page < first + pages; page++)
            FUZZ_CHECK(!inBackup(blockOfPage(u32(page))), "%s %u: page %llu in backup block %u",
                       what, index, (unsigned long long)page, blockOfPage(u32(page)));
    }

    void cluster(const char *what, u32 index, u32 c)
    {
        structure(what, index, u64{c} * l.pagesPerCluster, l.pagesPerCluster);
        FUZZ_CHECK(clusters.insert(c).second, "%s %u: cluster %u taken twice", what, index, c);
    }

    void run()
    {
        FUZZ_CHECK(l.pageSize == card.pageSize && l.pagesPerBlock == card.pagesPerBlock &&
                       l.pageCount == card.pageCount,
                   "the layout names another geometry");
        FUZZ_CHECK(l.pagesPerCluster * l.pageSize == CLUSTER_SIZE, "%u pages per cluster",
                   l.pagesPerCluster);
        FUZZ_CHECK(l.backupBlock1 < l.blocks && l.backupBlock2 < l.blocks &&
                       l.backupBlock1 != l.backupBlock2,
                   "backup blocks %u and %u of %u", l.backupBlock1, l.backupBlock2, l.blocks);
        FUZZ_CHECK(!listed(card, l.backupBlock1), "backup block %u is bad", l.backupBlock1);

        structure("superblock", 0, 0, 1);
        clusters.insert(0);
        FUZZ_CHECK(l.ifcCount >= 1 && l.ifcCount <= IFC_LIST_SIZE, "%u indirect-FAT pages",
                   l.ifcCount);
        FUZZ_CHECK(!listed(card, blockOfPage(l.ifcList[0] * l.pagesPerCluster)),
                   "the first indirect-FAT cluster %u is in a bad block", l.ifcList[0]);
        for (u32 p = 0; p < l.ifcCount; p++)
            structure("indirect-FAT page", p, ps2IfcPage(&l, p), 1);
        for (u32 c = 0; c * l.pagesPerCluster < l.ifcCount; c++)
            cluster("indirect-FAT cluster", c, l.ifcList[c]);

        // The FAT covers every allocatable cluster, and the indirect FAT every FAT cluster.
        FUZZ_CHECK(u64{l.fatCount} * FAT_ENTRIES_PER_CLUSTER >= l.allocEnd,
                   "%u FAT clusters for %u allocatable clusters", l.fatCount, l.allocEnd);
        FUZZ_CHECK(l.fatCount <= u64{l.ifcCount} * l.fatEntriesPerPage,
                   "%u FAT clusters for %u indirect-FAT pages", l.fatCount, l.ifcCount);
        for (u32 f = 0; f < l.fatCount; f++) {
            u32 c = ps2FatCluster(&l, f);
            cluster("FAT cluster", f, c);
            FUZZ_CHECK(c < l.allocOffset, "FAT cluster %u at %u, allocatable from %u", f, c,
                       l.allocOffset);
        }

        FUZZ_CHECK(!listed(card, blockOfPage(l.allocOffset * l.pagesPerCluster)),
                   "the root directory's cluster %u is in a bad block", l.allocOffset);
        structure("root directory", 0, u64{l.allocOffset} * l.pagesPerCluster,
                  ROOT_DIR_ENTRY_COUNT);
        FUZZ_CHECK(l.allocEnd >= 1, "no allocatable cluster");
        // Every allocatable cluster: inside the card, wholly below both backup blocks.
        u64 endPage = (u64{l.allocOffset} + l.allocEnd) * l.pagesPerCluster;
        u32 lowerBackup = l.backupBlock1 < l.backupBlock2 ? l.backupBlock1 : l.backupBlock2;
        FUZZ_CHECK(endPage <= u64{lowerBackup} * l.pagesPerBlock,
                   "allocatable clusters %u to %u reach page %llu, a backup block begins at %u",
                   l.allocOffset, l.allocOffset + l.allocEnd - 1, (unsigned long long)endPage,
                   lowerBackup * l.pagesPerBlock);
        FUZZ_CHECK(l.pagesWritten == 1 + l.ifcCount + l.pagesPerCluster * l.fatCount + ROOT_DIR_ENTRY_COUNT,
                   "%u pages written", l.pagesWritten);
        for (u32 block : {l.backupBlock1, l.backupBlock2})
            FUZZ_CHECK(!ps2BlockHoldsStructure(&l, block), "backup block %u holds a structure",
                       block);
    }
};

u32 readU32(const std::uint8_t *p)
{
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < HEADER_BYTES)
        return 0;
    Card card;
    std::uint16_t pageSize, pagesPerBlock;
    std::memcpy(&pageSize, data, 2);
    std::memcpy(&pagesPerBlock, data + 2, 2);
    card.pageSize = pageSize == 0 ? PS2_PAGE_SIZE : pageSize;
    card.pagesPerBlock = pagesPerBlock;
    card.pageCount = readU32(data + 4);
    for (u32 i = 0; i < BAD_BLOCK_LIST_SIZE; i++) {
        std::size_t at = HEADER_BYTES + i * sizeof(u32);
        card.badBlocks[i] = at + sizeof(u32) <= size ? readU32(data + at) : BAD_BLOCK_NONE;
    }

    Ps2Layout layout;
    Ps2LayoutResult result = computePs2Layout(card.pageSize, card.pagesPerBlock, card.pageCount,
                                              card.badBlocks, &layout);
    const u32 ppc = CLUSTER_SIZE / card.pageSize;
    if (card.pageSize == PS2_PAGE_SIZE && card.pageCount <= PS2_MAX_PAGE_COUNT &&
        card.pagesPerBlock != 0 && card.pagesPerBlock % ppc == 0) {
        // The placement itself, around the clusters the layout places, on
        // every geometry the layout takes.
        checkPlacement(card, PS2_FIRST_IFC_CLUSTER);
        if (card.pageCount / card.pagesPerBlock > 0)
            checkPlacement(card, (card.pageCount / card.pagesPerBlock - 1) * card.pagesPerBlock /
                                     (CLUSTER_SIZE / card.pageSize));
    }
    if (result != PS2_LAYOUT_OK)
        return 0;
    Checker{card, layout, {}}.run();
    return 0;
}
