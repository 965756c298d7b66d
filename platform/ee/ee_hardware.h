/* EE hardware registers by address, EE main memory for DMA, the memory barrier */
#pragma once

#include "common/types.h"

/*
 * Registers are reached by their console addresses, as console code reaches
 * memory-mapped registers. Modelled: the VIF1 DMA channel (CHCR, MADR, QWC;
 * 32-bit), VIF1_STAT (32-bit), the VIF1 FIFO (quadword writes) and the GS's
 * BUSDIR (64-bit). Any other address or width, a DMA outside EE memory, or
 * data that VIF1, the GIF or the GS do not understand is a fault: it is
 * reported on standard error and the EE console ("ee: hardware fault: ..."),
 * a read gives 0 and the rest of the transfer is dropped.
 *
 * VIF1 understands NOP, MSKPATH3, FLUSHA and DIRECT; DIRECT passes GIF tags
 * in PACKED mode with A+D descriptors to the GS, which takes BITBLTBUF,
 * TRXPOS, TRXREG, FINISH and TRXDIR. A local-to-host transfer of 32-bit
 * pixels is read through the FIFO by the channel running toward memory, with
 * VIF1_STAT's FIFO direction toward memory and BUSDIR local to host. While
 * MSKPATH3 holds GIF path 3 off, the drawing queue is not executed. The
 * channel exists once the DMA set-up has initialised channel 1. A transfer
 * runs when CHCR's start bit is written: when the write returns the bit is
 * clear again, MADR has moved past the data and QWC is 0; VIF1_STAT reads 0
 * in its busy bits (FIFO count and VIF state).
 *
 * EE main memory: eeMemalign gives memory at its console address (below
 * EE_MEMORY_END), so that the address AND EE_PHYSICAL_ADDRESS_MASK names it
 * in MADR, as on the console. Null when it cannot.
 */

/* The registers, by console address. */
enum {
    EE_VIF1_CHCR = 0x10009000, /* VIF1 DMA channel: control */
    EE_VIF1_MADR = 0x10009010, /* VIF1 DMA channel: memory address */
    EE_VIF1_QWC = 0x10009020,  /* VIF1 DMA channel: quadword count */
    EE_VIF1_STAT = 0x10003C00,
    EE_VIF1_FIFO = 0x10005000,
    EE_GS_BUSDIR = 0x12001040,
};
enum { EE_CHCR_FROM_MEMORY = 0x1, EE_CHCR_START = 0x100 };
enum { EE_VIF1_STAT_FIFO_TO_MEMORY = 0x00800000, EE_VIF1_STAT_BUSY = 0x1F000003 };
enum { EE_BUSDIR_HOST_TO_LOCAL = 0, EE_BUSDIR_LOCAL_TO_HOST = 1 };
enum { EE_MEMORY_END = 0x02000000, EE_PHYSICAL_ADDRESS_MASK = 0x0FFFFFFF };
enum { EE_QUADWORD_BYTES = 16 };

/* VIF codes: the command in bits 24-30 (bit 31 asks for an interrupt), the
 * immediate in bits 0-15. MSKPATH3's immediate holds path 3 off while its mask
 * bit is set; DIRECT's counts the quadwords of GIF data that follow. */
enum { EE_VIF_COMMAND_SHIFT = 24, EE_VIF_COMMAND_MASK = 0x7F, EE_VIF_IMMEDIATE_MASK = 0xFFFF };
enum { EE_VIF_NOP = 0x00, EE_VIF_MSKPATH3 = 0x06, EE_VIF_FLUSHA = 0x13, EE_VIF_DIRECT = 0x50 };
enum { EE_VIF_MSKPATH3_MASK_BIT = 0x8000 };

/* GIF tags. The low doubleword: NLOOP in bits 0-14, EOP at bit 15, PRE at
 * bit 46, FLG in bits 58-59, NREG in bits 60-63 (0 means 16). The high one:
 * NREG register descriptors of 4 bits; an A+D register's data is the value,
 * then the GS register's number in the low byte of the next doubleword. */
enum { EE_GIF_NLOOP_MASK = 0x7FFF, EE_GIF_EOP_BIT = 15, EE_GIF_PRE_BIT = 46 };
enum { EE_GIF_FLG_SHIFT = 58, EE_GIF_FLG_MASK = 3, EE_GIF_FLG_PACKED = 0 };
enum { EE_GIF_NREG_SHIFT = 60, EE_GIF_NREG_MASK = 0xF };
enum { EE_GIF_DESCRIPTOR_BITS = 4, EE_GIF_DESCRIPTOR_MASK = 0xF, EE_GIF_AD = 0xE };
enum { EE_GIF_AD_REGISTER_MASK = 0xFF };

/* The GS registers of a host transfer, and their fields. BITBLTBUF: the
 * source buffer's base in units of 256 bytes (bits 0-13), its width in units
 * of GK_BUFFER_WIDTH_UNIT pixels (bits 16-21) and pixel format (bits 24-29).
 * TRXPOS: the source x (bits 0-10) and y (bits 16-26). TRXREG: the width
 * (bits 0-11) and height (bits 32-43). TRXDIR: the direction (bits 0-1). */
enum {
    EE_GS_BITBLTBUF = 0x50,
    EE_GS_TRXPOS = 0x51,
    EE_GS_TRXREG = 0x52,
    EE_GS_TRXDIR = 0x53,
    EE_GS_FINISH = 0x61,
};
enum { EE_BITBLTBUF_BASE_MASK = 0x3FFF, EE_BITBLTBUF_BASE_UNIT = 256 };
enum { EE_BITBLTBUF_WIDTH_SHIFT = 16, EE_BITBLTBUF_WIDTH_MASK = 0x3F };
enum { EE_BITBLTBUF_PSM_SHIFT = 24, EE_BITBLTBUF_PSM_MASK = 0x3F };
enum { EE_TRXPOS_MASK = 0x7FF, EE_TRXPOS_Y_SHIFT = 16 };
enum { EE_TRXREG_MASK = 0xFFF, EE_TRXREG_HEIGHT_SHIFT = 32 };
enum { EE_TRXDIR_MASK = 3, EE_TRXDIR_LOCAL_TO_HOST = 1 };

#ifdef __cplusplus
extern "C" {
#endif

u32 eeRead32(u32 address);
void eeWrite32(u32 address, u32 value);
u64 eeRead64(u32 address);
void eeWrite64(u32 address, u64 value);
void eeWrite128(u32 address, const void *quadword);
/* Memory barrier: every earlier register access is done before a later one. */
void eeSync(void);

void *eeMemalign(u32 alignment, u32 size);
void eeFree(void *memory);

#ifdef __cplusplus
}
#endif
