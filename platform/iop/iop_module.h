/* What a loadable IOP module exports so that the IOP loader can start it */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * A module is a shared object. It exports one record under the name
 * IOP_MODULE_RECORD_SYMBOL. The loader calls its start routine on an IOP
 * thread with the module's arguments (argv[0] is the module's name). Start
 * returns IOP_MODULE_RESIDENT to stay loaded, or IOP_MODULE_NO_RESIDENT.
 */

#define IOP_MODULE_RECORD_SYMBOL "iopModuleRecord"

enum { IOP_MODULE_RESIDENT = 0, IOP_MODULE_NO_RESIDENT = 1 };

typedef int (*IopModuleStart)(int argc, char **argv);

struct IopModuleRecord {
    const char *name;
    u16 version; /* 0x0100 is version 1.00 */
    IopModuleStart start;
};

/* Defines the exported record of a module. */
#define IOP_MODULE(moduleName, moduleVersion, startRoutine)                         \
    extern "C" __attribute__((visibility("default"))) const IopModuleRecord       \
        iopModuleRecord = {moduleName, moduleVersion, startRoutine}

} /* extern "C" */
