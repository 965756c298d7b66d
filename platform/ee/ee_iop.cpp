// EE control of the IOP: reset, synchronisation, module loading, client exits, caches.
#include "platform/ee/ee_iop.h"

#include <string>

#include "platform/console/iop_core.h"
#include "platform/console/machine.h"
#include "platform/console/power.h"

namespace {

// The reset completes before eeIopReset returns, so both answer at once.
constexpr s32 EE_REQUEST_ACCEPTED = 1;
constexpr s32 EE_IOP_SYNCED = 1;

// Every call that does nothing but log goes through this, so each still passes the EE checkpoint
// before its name is recorded.
void logCall(const char *name)
{
    twk::eeCheckpoint();
    twk::coreLogEeService(name);
}

} // namespace

// The mode argument is ignored. The reboot argument is only logged, never parsed, and a null one
// is logged as "eeIopReset " with nothing after it.
s32 eeIopReset(const char *rebootArgument, s32)
{
    twk::eeCheckpoint();
    twk::coreLogEeService(std::string("eeIopReset ") + (rebootArgument ? rebootArgument : ""));
    twk::iopCoreReset();
    return EE_REQUEST_ACCEPTED;
}

// No waiting happens here: the answer is a constant, and the call is only logged.
s32 eeIopSync(void)
{
    logCall("eeIopSync");
    return EE_IOP_SYNCED;
}

// The four exits only log their names and change no client state.
void eeFioExit(void) { logCall("eeFioExit"); }
void eeIopHeapExit(void) { logCall("eeIopHeapExit"); }
void eeLoadFileExit(void) { logCall("eeLoadFileExit"); }
void eeCmdExit(void) { logCall("eeCmdExit"); }

s32 eeLoadRomModule(const char *path, s32 argLength, const char *args)
{
    twk::eeCheckpoint();
    return twk::coreLoadRomModule(path, argLength, args);
}

s32 eeLoadModuleBuffer(const void *image, u32 size, s32 argLength, const char *args,
                       s32 *moduleResult)
{
    twk::eeCheckpoint();
    return twk::coreLoadModuleBuffer(image, size, argLength, args, moduleResult);
}

s32 eeApplyLoadFromMemoryPatch(void)
{
    twk::eeCheckpoint();
    return twk::coreApplyLoadFromMemoryPatch();
}

s32 eeApplyAnyPathPatch(void)
{
    twk::eeCheckpoint();
    return twk::coreApplyAnyPathPatch();
}

// No cache is modelled, so any operation value is accepted and only logged, such as "eeFlushCache
// 2" for EE_CACHE_INVALIDATE_INSTRUCTION.
void eeFlushCache(s32 operation)
{
    twk::eeCheckpoint();
    twk::coreLogEeService("eeFlushCache " + std::to_string(operation));
}
