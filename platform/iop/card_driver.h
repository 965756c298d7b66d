/* The card driver library "mcman": the routines a module can bind by slot */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * The card driver is a resident library named "mcman" (version 0x200, or the
 * older 0x100). A module finds its routines in the library's entry table by
 * slot and calls them through these types. Ports are 0 and 1; page, block and
 * frame numbers count from 0 at the start of the card.
 *
 * Results the callers rely on:
 * - detect: 0 a known card in the slot; -2, -1 or positive: ask again (a
 *   freshly inserted card answers -1 first, then 0); -3 or below: no card.
 * - card type: 1 PSX, 2 PS2, 3 PocketStation; other values: no usable card.
 * - geometry: 0 and the four outputs set, or nonzero (failed).
 * - read page: 0 and pageSize data bytes in the buffer; other: failed, the
 *   buffer's contents are then unspecified.
 * - write page: data plus the 32-byte spare area (pageSize / 32 bytes of it are
 *   stored); negative: failed.
 * - erase block: every byte of the block, spare bytes too, becomes 0xFF
 *   (0x00 on a card whose flags have bit 0x10); negative: failed.
 * - PSX frames are 128 bytes: read 0 = read; write 0 = written.
 * A page, block or frame past the card's end fails. A transfer is a wait: the
 * calling IOP thread may give the core to a higher-priority thread.
 */

typedef s32 (*CardDetectFn)(s32 port, s32 slot);
typedef s32 (*CardTypeFn)(s32 port, s32 slot);
typedef s32 (*CardGeometryFn)(s32 port, s32 slot, u16 *pageSize, u16 *pagesPerBlock,
                              u32 *pageCount, u8 *cardFlags);
typedef s32 (*CardIoSemaFn)(void);
typedef s32 (*CardReadPageFn)(s32 port, s32 slot, u32 page, void *buffer);
typedef s32 (*CardWritePageFn)(s32 port, s32 slot, u32 page, const void *data,
                               const void *spare);
typedef s32 (*CardEraseBlockFn)(s32 port, s32 slot, u32 block, void *buffer);
typedef s32 (*CardReadFrameFn)(s32 port, s32 slot, u32 frame, void *buffer);
typedef s32 (*CardWriteFrameFn)(s32 port, s32 slot, u32 frame, const void *buffer,
                                s32 unused);

#define CARD_DRIVER_LIBRARY "mcman"
#define CARD_DRIVER_SPARE_SIZE 32
#define CARD_FRAME_SIZE 128

} /* extern "C" */
