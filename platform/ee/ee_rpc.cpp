// The EE side of SIF RPC: binding a server and blocking calls.
#include "platform/ee/ee_rpc.h"

#include <cstring>

#include "common/card_protocol.h"
#include "platform/console/display.h"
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

// The screen follows the card engine's operations: the window's close before
// an operation's result is shown is the close of a run cut short (display.h).
s32 eeRpcCall(EeRpcClient *client, s32 function, u32 mode, const void *send, s32 sendSize,
              void *receive, s32 receiveSize)
{
    twk::eeCheckpoint();
    const bool cardEngine = client && client->serverId == CARD_RPC_SERVER_ID;
    if (cardEngine && isCardOperationFunction(function))
        twk::displayOperationRequested();
    const s32 result =
        twk::coreEeRpcCall(client, function, mode, send, sendSize, receive, receiveSize);
    CardOpStatus status{};
    if (result == 0 && cardEngine && function == getStatus_FN &&
        receiveSize >= static_cast<s32>(sizeof status)) {
        std::memcpy(&status, receive, sizeof status);
        if (status.finished != 0)
            twk::displayOperationEnded(status.failed != 0);
    }
    return result;
}
