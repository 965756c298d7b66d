/* Cluster placement around the blocks a bad-block list holds */
#include "iop/card_format/bad_blocks.h"

#include <cassert>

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

} // namespace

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
