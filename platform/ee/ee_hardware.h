/* EE hardware registers by address, EE main memory for DMA, the memory barrier */
#pragma once

#include "common/types.h"

/*
 * Registers are reached by their console addresses, as console code reaches
 * memory-mapped registers. Modelled: the VIF1 DMA channel (CHCR 0x10009000,
 * MADR 0x10009010, QWC 0x10009020; 32-bit), VIF1_STAT 0x10003C00 (32-bit),
 * the VIF1 FIFO 0x10005000 (quadword writes) and the GS's BUSDIR 0x12001040
 * (64-bit). Any other address or width, a DMA outside EE memory, or data
 * that VIF1, the GIF or the GS do not understand is a fault: it is reported
 * on standard error and the EE console ("ee: hardware fault: ..."), a read
 * gives 0 and the rest of the transfer is dropped.
 *
 * VIF1 understands NOP, MSKPATH3, FLUSHA and DIRECT; DIRECT passes GIF tags
 * in PACKED mode with A+D descriptors to the GS, which takes BITBLTBUF,
 * TRXPOS, TRXREG, FINISH and TRXDIR. A local-to-host transfer (TRXDIR 1) of
 * 32-bit pixels is read through the FIFO by the channel running toward
 * memory, with VIF1_STAT's FIFO-direction bit (0x00800000) set and BUSDIR 1.
 * While MSKPATH3 holds GIF path 3 off, the drawing queue is not executed.
 * The channel exists once the DMA set-up has initialised channel 1. A
 * transfer runs when CHCR's start bit (0x100) is written: when the write
 * returns the bit is clear again, MADR has moved past the data and QWC is 0;
 * VIF1_STAT reads 0 in its FIFO-count and VIF-state bits.
 *
 * EE main memory: eeMemalign gives memory at its console address (within the
 * 32 MiB below 0x02000000), so that the address AND 0x0FFFFFFF names it in
 * MADR, as on the console. Null when it cannot.
 */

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
