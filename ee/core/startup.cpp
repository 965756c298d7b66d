/* Start-up: IOP reset and ROM modules, the card engine module, the binding of its RPC server */
#include "ee/core/startup.h"

#include <cstring>

#include "common/card_protocol.h"
#include "ee/core/command_line.h"
#include "ee/core/modules.h"
#include "ee/core/stage_pause.h"
#include "ee/engine/card_engine.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_pad.h"
#include "platform/ee/ee_rpc.h"

#define IOP_REBOOT_ARGUMENT "rom0:UDNL rom0:EELOADCNF"
#define IOP_RESET_MODE 0
#define IOP_RESET_PASSES 2
#define PAD_INIT_MODE 0

/* The ROM modules are loaded with an empty argument string, the card engine
 * with none. */
static const ModuleArguments ROM_MODULE_ARGUMENTS = {0, ""};
static const ModuleArguments ENGINE_ARGUMENTS = MODULE_NO_ARGUMENTS;

static const char *const romModules[] = {
    "rom0:XSIO2MAN",
    "rom0:XMCMAN",
    "rom0:XMCSERV",
    "rom0:XPADMAN",
};

static void loadRomModules(void)
{
    for (const char *path : romModules)
        eeLoadRomModule(path, ROM_MODULE_ARGUMENTS.length, ROM_MODULE_ARGUMENTS.text);
}

/* One IOP reset: request it, wait for it, drop the EE-side clients it made
 * stale, start the RPC layer again and load the ROM modules. */
static void resetIop(void)
{
    while (eeIopReset(IOP_REBOOT_ARGUMENT, IOP_RESET_MODE) == 0) {
    }
    while (eeIopSync() == 0) {
    }
    eeFioExit();
    eeIopHeapExit();
    eeLoadFileExit();
    eeRpcExit();
    eeCmdExit();
    eeRpcInit(EE_RPC_INIT_DEFAULT);
    eeFlushCache(EE_CACHE_WRITEBACK_DATA);
    eeFlushCache(EE_CACHE_INVALIDATE_INSTRUCTION);
    loadRomModules();
}

s32 resetIopAndLoadModules(void)
{
    eeRpcInit(EE_RPC_INIT_DEFAULT);
    if (commandLineOptions.noIopReset == 0) {
        for (s32 pass = 0; pass < IOP_RESET_PASSES; pass++)
            resetIop();
    } else {
        loadRomModules();
    }

    eePadReset();
    eePadInit(PAD_INIT_MODE);

    eeApplyLoadFromMemoryPatch();
    eeApplyAnyPathPatch();

    memset(loadedModules, 0, sizeof(loadedModules));
    loadIomanModule();

    s32 moduleResult = 0;
    u32 imageSize = (u32)(tarnwickIopImageEnd - tarnwickIopImage);
    return eeLoadModuleBuffer(tarnwickIopImage, imageSize, ENGINE_ARGUMENTS.length,
                              ENGINE_ARGUMENTS.text, &moduleResult);
}

s32 bindCardEngine(void)
{
    resetIopAndLoadModules();
    while (eeRpcBind(&cardRpcClient, CARD_RPC_SERVER_ID) != 0)
        stagePause();
    if (cardRpcClient.server == nullptr) {
        eePrintf("twkEE: Problem z bindowaniem RPC, ret = %d\n", 0);
        return 0;
    }
    return 1;
}

s32 startUpCmd(void)
{
    return bindCardEngine();
}
