/* IOP side of the SIF RPC service: queues, servers and the serving loop */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * A server is registered with an id, a dispatch routine and a receive buffer,
 * on a queue owned by one thread. The serving loop waits for calls on the
 * queue and serves them one at a time: the EE's send bytes are copied into
 * the receive buffer, the dispatch routine runs on the serving thread, and as
 * many bytes as the caller asked for are copied back from the address it
 * returns (none when it returns nullptr). The two processors share no memory
 * beyond what a call copies.
 */

typedef void *(*IopRpcDispatch)(int function, void *buffer, int size);

/* Records that a module keeps in its own static memory. The platform keeps
 * what it needs behind `handle`. */
struct IopRpcQueue {
    void *handle;
};
struct IopRpcServer {
    void *handle;
};

/* iopRpcInit's only mode. */
enum { IOP_RPC_INIT_DEFAULT = 0 };

void iopRpcInit(s32 mode);
void iopRpcSetupQueue(IopRpcQueue *queue, s32 ownerThreadId);
/* Registers serverId; receiveSize is the size of the receive buffer. */
void iopRpcRegisterServer(IopRpcServer *server, u32 serverId, IopRpcDispatch dispatch,
                          void *receiveBuffer, u32 receiveSize, IopRpcQueue *queue);
/* Serves the queue's calls for ever. */
[[noreturn]] void iopRpcServeLoop(IopRpcQueue *queue);

} /* extern "C" */
