// The EE side of SIF RPC: binding a server and blocking calls.
#include "platform/ee/ee_rpc.h"

#include "platform/console/iop_core.h"
#include "platform/console/power.h"

void eeRpcInit(s32 mode)
{
    twk::eeCheckpoint();
    twk::coreLogEeService("eeRpcInit");
    twk::coreEeRpcInit(mode);
}

void eeRpcExit(void)
{
    twk::eeCheckpoint();
    twk::coreLogEeService("eeRpcExit");
    twk::coreEeRpcExit();
}

s32 eeRpcBind(EeRpcClient *client, u32 serverId)
{
    twk::eeCheckpoint();
    return twk::coreEeRpcBind(client, serverId);
}

s32 eeRpcCall(EeRpcClient *client, s32 function, u32 mode, const void *send, s32 sendSize,
              void *receive, s32 receiveSize)
{
    twk::eeCheckpoint();
    return twk::coreEeRpcCall(client, function, mode, send, sendSize, receive, receiveSize);
}
