// The pad library's client state on the EE: reset and binding to XPADMAN.
#include "platform/ee/ee_pad.h"

#include "platform/console/iop_core.h"
#include "platform/console/machine.h"
#include "platform/ee/ee_boot.h"

namespace {

constexpr char PAD_SERVER_MODULE[] = "XPADMAN";
constexpr s32 PAD_RESET_DONE = 1;
constexpr s32 PAD_BOUND = 1;
constexpr s32 PAD_NOT_BOUND = 0;

} // namespace

s32 eePadReset(void)
{
    twk::ensureConsole();
    twk::coreLogEeService("eePadReset");
    return PAD_RESET_DONE;
}

s32 eePadInit(s32)
{
    twk::ensureConsole();
    twk::coreLogEeService("eePadInit");
    return twk::iopModuleLoaded(PAD_SERVER_MODULE) ? PAD_BOUND : PAD_NOT_BOUND;
}
