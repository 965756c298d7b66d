/* Bad-block scan of a PS2 card, and cluster placement around the listed blocks */
#include <cassert>

#include "iop/engine.h"
#include "platform/iop/iop_console.h"

/*
 * A block is bad when one of its pages cannot be read in READ_ATTEMPTS tries.
 * The scan lists bad blocks in ascending order in the superblock's 32-entry
 * bad-block list (empty entries hold BAD_BLOCK_NONE); further bad blocks are
 * reported but not listed. The placement routines move a cluster to the first
 * cluster of the nearest good block above or below when its own block is
 * listed. Clusters are CLUSTER_SIZE bytes; arithmetic is unsigned 32-bit.
 */

#define READ_ATTEMPTS 5

namespace {

u32 pagesPerClusterOf(u32 pageSize)
{
    assert(pageSize >= 1 && pageSize <= CLUSTER_SIZE);
    return CLUSTER_SIZE / pageSize;
}

u32 blockOfCluster(u32 cluster, u32 ppc, u32 pagesPerBlock)
{
    return cluster * ppc / pagesPerBlock;
}

u32 firstClusterOfBlock(u32 block, u32 ppc, u32 pagesPerBlock)
{
    return block * pagesPerBlock / ppc;
}

s32 isListed(const u32 *list, u32 block)
{
    for (u32 i = 0; i < BAD_BLOCK_LIST_SIZE && list[i] != BAD_BLOCK_NONE; i++)
        if (list[i] == block)
            return 1;
    return 0;
}

/* Reads a page, retrying; 1 when one of the attempts succeeded. */
s32 pageReads(s32 port, s32 slot, u32 page, u8 *buffer)
{
    for (u32 attempt = 0; attempt < READ_ATTEMPTS; attempt++)
        if (ReadPage(port, slot, page, buffer) == 0)
            return 1;
    return 0;
}

} // namespace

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
            if (!pageReads(port, slot, b * pagesPerBlock + j, buffer)) {
                iopPrintf("Found bad block 0x%x\n", b);
                if (found < BAD_BLOCK_LIST_SIZE)
                    list[found] = b;
                found++;
                break;
            }
            if (quick)
                break;
        }
        publishProgress(progressOf(b, blocks));
    }
    return found;
}

u32 skipBadBlockUp(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock)
{
    u32 ppc = pagesPerClusterOf(pageSize);
    u32 b = blockOfCluster(cluster, ppc, pagesPerBlock);
    if (list[0] == BAD_BLOCK_NONE)
        return cluster;
    /* Each step moves past a listed block, so at most 32 steps are taken and
     * b never reaches BAD_BLOCK_NONE's value through a listed entry. */
    s32 moved = 0;
    while (isListed(list, b)) {
        b++;
        moved = 1;
    }
    return moved ? firstClusterOfBlock(b, ppc, pagesPerBlock) : cluster;
}

u32 skipBadBlockDown(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock)
{
    u32 ppc = pagesPerClusterOf(pageSize);
    u32 b = blockOfCluster(cluster, ppc, pagesPerBlock);
    if (list[0] == BAD_BLOCK_NONE)
        return cluster;
    s32 moved = 0;
    while (isListed(list, b)) {
        if (b == 0)
            return CLUSTER_NONE; /* every block down to block 0 is listed */
        b--;
        moved = 1;
    }
    return moved ? firstClusterOfBlock(b, ppc, pagesPerBlock) : cluster;
}

s32 isInBadBlock(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock)
{
    u32 ppc = pagesPerClusterOf(pageSize);
    return isListed(list, blockOfCluster(cluster, ppc, pagesPerBlock));
}
