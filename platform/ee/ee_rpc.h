/* EE side of the SIF RPC service: binding a server and calling it */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * A client record is bound to a server id once. A call sends `sendSize` bytes
 * to the IOP, where the server's dispatch routine runs, and blocks (mode 0)
 * until the reply's `receiveSize` bytes are in `receive`. When a call fails
 * (no such server, IOP reset since the bind) it returns a negative error and
 * leaves `receive` as it was.
 */

struct EeRpcClient {
    void *server; /* set by a bind that found the server; nullptr otherwise */
    u32 serverId;
    u32 generation; /* the IOP boot the bind belongs to */
};

/* eeRpcInit's only mode, and eeRpcCall's mode that waits for the reply. */
enum { EE_RPC_INIT_DEFAULT = 0 };
enum { EE_RPC_CALL_BLOCKING = 0 };

void eeRpcInit(s32 mode);
void eeRpcExit(void);
/* Returns 0 once the bind request has been answered; client->server then
 * tells whether the IOP knows the server. Nonzero: ask again (negative: the
 * RPC layer is not initialised, see eeRpcInit). Calls fail while it is not. */
s32 eeRpcBind(EeRpcClient *client, u32 serverId);
s32 eeRpcCall(EeRpcClient *client, s32 function, u32 mode, const void *send, s32 sendSize,
              void *receive, s32 receiveSize);

} /* extern "C" */
