/* What a memory card is to every layer: its types, the ports and the standard geometries */
#pragma once

/*
 * The card driver answers these card types, the card table carries them to
 * the EE, and the console's card files are cards of these kinds.
 */
enum CardType {
    CARD_TYPE_NONE = 0,
    CARD_TYPE_PSX = 1,
    CARD_TYPE_PS2 = 2,
    CARD_TYPE_PDA = 3, /* PocketStation, served by the PSX operations */
};

#define CARD_PORT_COUNT 2

/* A PS2 card: pages of data bytes, each followed by a spare area of one byte
 * for every PAGE_BYTES_PER_SPARE_BYTE data bytes (16 for a 512-byte page), in
 * erase blocks of pages. Every card made today has this geometry and these
 * flags; the driver reports a card's own. */
#define PS2_PAGE_SIZE 512
#define PS2_PAGES_PER_BLOCK 16
#define PS2_CARD_FLAGS 0x2B
#define PAGE_BYTES_PER_SPARE_BYTE 32

/* Card flag bit: an erased byte reads 0x00 instead of 0xFF. */
#define CARD_FLAG_ERASED_ZERO 0x10

/* A PSX card (and a PocketStation): 128 KB of 128-byte frames. */
#define PSX_FRAME_SIZE 128
#define PSX_CARD_FRAMES 1024
#define PSX_CARD_SIZE (PSX_FRAME_SIZE * PSX_CARD_FRAMES)
