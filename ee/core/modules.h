/* Embedded IOP modules: the file manager, hard-disk and USB stacks, each loaded once */
#pragma once

#include "common/types.h"

/* Positions of the flags in loadedModules. */
enum LoadedModule {
    MODULE_IOMANX = 0,
    MODULE_USBD = 1,
    MODULE_USBMASS = 2,
    MODULE_DEV9 = 3,
    MODULE_FILEXIO = 4,
    MODULE_HDD = 5,
    MODULE_ATA = 6,
    MODULE_PFS = 7,
    MODULE_POWEROFF = 8,
    MODULE_COUNT = 9,
};

/* An argument string as a module loader takes it: each argument followed by
 * its NUL, and the length of the whole; a module started with none gets
 * MODULE_NO_ARGUMENTS, length 0 and no string. */
struct ModuleArguments {
    s32 length;
    const char *text;
};
#define MODULE_NO_ARGUMENTS (ModuleArguments{0, nullptr})

/* 1 once a load of the module was issued since the IOP was last prepared,
 * whatever the load answered. */
extern s32 loadedModules[MODULE_COUNT];

/* Each loads what is not loaded yet and returns 1. */
s32 loadIomanModule(void);
s32 loadHddModules(void);
/* Pauses between the USB driver and mass storage on every call. */
s32 loadUsbModules(void);
