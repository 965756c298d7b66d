/* Start-up: IOP reset, ROM modules, the card engine module and its RPC binding */
#pragma once

#include "common/types.h"

/* The card engine module's image in the program's data. */
extern "C" const u8 tarnwickIopImage[];
extern "C" const u8 tarnwickIopImageEnd[];

/* Resets the IOP twice (unless "-no_iopreset"), loads the ROM modules, the pad
 * library, iomanX and the card engine. Returns the loader's result of
 * starting the card engine. */
s32 resetIopAndLoadModules(void);
/* Prepares the IOP and binds cardRpcClient to the card engine: 1 bound, 0 the
 * IOP knows no card engine (a message was printed). Shared by both editions. */
s32 bindCardEngine(void);
/* The command path's start-up: 1 ready, 0 the bind failed. */
s32 startUpCmd(void);
