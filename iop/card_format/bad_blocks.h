/* The bad-block list of a PS2 card, and cluster placement around the blocks it lists */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * The list holds BAD_BLOCK_LIST_SIZE block numbers, in ascending order, from
 * entry 0 up to the first empty entry (BAD_BLOCK_NONE). A cluster is
 * CLUSTER_SIZE bytes; cluster and block numbers are absolute, from 0 at the
 * start of the card, and the arithmetic is unsigned 32-bit. The placement
 * routines take a page size from 1 to CLUSTER_SIZE and one page per block or
 * more.
 */

#define BAD_BLOCK_LIST_SIZE 32
#define BAD_BLOCK_NONE 0xFFFFFFFFu
#define CLUSTER_SIZE 1024

/* skipBadBlockDown's answer when every block from the start block down to
 * block 0 is listed: no good block lies below. */
#define CLUSTER_NONE 0xFFFFFFFFu

/* The cluster itself when its block is not listed, else the first cluster of
 * the nearest block above (Up) or below (Down) that is not listed. */
u32 skipBadBlockUp(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock);
u32 skipBadBlockDown(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock);
/* 1 when the cluster's block is listed, else 0. */
s32 isInBadBlock(const u32 *list, u32 cluster, u32 pageSize, u32 pagesPerBlock);

} /* extern "C" */
