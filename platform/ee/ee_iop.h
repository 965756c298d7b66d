/* EE control of the IOP: reset, synchronisation, module loading, caches */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Resetting the IOP ends every IOP thread and forgets every module, library,
 * RPC server and device, then boots the reboot image named by the argument
 * ("rom0:UDNL rom0:EELOADCNF"). ROM modules load by their "rom0:" paths:
 * XSIO2MAN, XMCMAN (brings up the card driver), XMCSERV, XPADMAN. A module in
 * EE memory is either a loadable module (started from memory on the IOP) or
 * one of the platform's embedded module images (see ee_modules.h).
 */

/* Returns nonzero once the reset request is accepted. */
s32 eeIopReset(const char *rebootArgument, s32 mode);
/* Returns nonzero once the IOP has finished its reset. */
s32 eeIopSync(void);

/* Shutting down the EE-side clients that an IOP reset invalidates. */
void eeFioExit(void);
void eeIopHeapExit(void);
void eeLoadFileExit(void);
void eeCmdExit(void);

/* Loads a ROM module. Returns the module id (1 or more) or a negative error. */
s32 eeLoadRomModule(const char *path, s32 argLength, const char *args);
/* Starts a module from EE memory. Until the load-from-memory patch is applied
 * this fails. Returns the module id (1 or more) or a negative error; the
 * module's own start result goes to *moduleResult. The call returns once the
 * module's start routine has returned and the IOP has nothing ready to run. */
s32 eeLoadModuleBuffer(const void *image, u32 size, s32 argLength, const char *args,
                       s32 *moduleResult);
/* The two loading patches: load from EE memory; lift the "rom0:"-only rule. */
s32 eeApplyLoadFromMemoryPatch(void);
s32 eeApplyAnyPathPatch(void);

enum { EE_CACHE_WRITEBACK_DATA = 0, EE_CACHE_INVALIDATE_INSTRUCTION = 2 };
void eeFlushCache(s32 operation);

} /* extern "C" */
