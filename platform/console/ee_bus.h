// The EE's bus: hardware registers by address, VIF1 and its DMA channel, the GIF,
// the GS's host transfers, EE main memory at console addresses.
//
// Behind platform/ee/ee_hardware.h, which states what is modelled. Tests use
// the fault log.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace twk {

void eeBusBoot();
void eeBusShutdown();

// Reports a hardware fault: standard error, the EE console, the fault log.
void reportEeFault(const std::string &what);
// Every fault reported since boot, oldest first.
std::vector<std::string> eeHardwareFaults();

// Register access and EE memory (ee_hardware.h).
u32 eeBusRead32(u32 address);
void eeBusWrite32(u32 address, u32 value);
u64 eeBusRead64(u32 address);
void eeBusWrite64(u32 address, u64 value);
void eeBusWrite128(u32 address, const void *quadword);
void *eeMemoryAllocate(u32 alignment, u32 size);
void eeMemoryFree(void *memory);

} // namespace twk
