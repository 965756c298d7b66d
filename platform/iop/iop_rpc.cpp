// The IOP side of SIF RPC for modules: queues, servers and the serving loop.
#include "platform/iop/iop_rpc.h"

#include "platform/console/iop_core.h"

void iopRpcInit(s32 mode) { twk::coreRpcInit(mode); }
void iopRpcSetupQueue(IopRpcQueue *queue, s32 ownerThreadId)
{
    twk::coreRpcSetupQueue(queue, ownerThreadId);
}
void iopRpcRegisterServer(IopRpcServer *server, u32 serverId, IopRpcDispatch dispatch,
                          void *receiveBuffer, u32 receiveSize, IopRpcQueue *queue)
{
    twk::coreRpcRegisterServer(server, serverId, dispatch, receiveBuffer, receiveSize, queue);
}
void iopRpcServeLoop(IopRpcQueue *queue) { twk::coreRpcServeLoop(queue); }
