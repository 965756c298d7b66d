/* The platform's own IOP modules, as images an EE program carries */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Each image is a small blob that names a built-in stand-in; loading it with
 * eeLoadModuleBuffer brings up that service on the IOP and records the
 * arguments it was given.
 */

struct EeModuleImage {
    const u8 *bytes;
    u32 size;
};

EeModuleImage eeModuleIomanx(void);
EeModuleImage eeModuleUsbd(void);
EeModuleImage eeModuleUsbMass(void);
EeModuleImage eeModuleDev9(void);
EeModuleImage eeModuleFileXio(void);
EeModuleImage eeModuleHdd(void);
EeModuleImage eeModuleAta(void);
EeModuleImage eeModulePfs(void);
EeModuleImage eeModulePoweroff(void);

} /* extern "C" */
