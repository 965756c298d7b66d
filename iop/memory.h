/* IOP system memory for the card engine's work buffers */
#pragma once

#include "common/types.h"

extern "C" {

/* IOP memory with interrupts suspended around the allocator; null when none
 * is left. */
void *allocIopMem(u32 size);
void freeIopMem(void *block);

} /* extern "C" */
