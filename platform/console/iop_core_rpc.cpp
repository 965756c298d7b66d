// SIF RPC between the processors: servers and the serving loop on the IOP,
// binding and blocking calls on the EE.
//
// A call carries a copy of the EE's send bytes. The serving thread, holding
// the core, copies them into the server's receive buffer, runs the dispatch
// routine, and copies the reply into the call before it waits again; the EE
// thread, woken through the scheduler mutex, copies the reply into its own
// buffer. So the module's memory is touched only by IOP threads holding the
// core, and the EE's only by the EE.
#include "platform/console/iop_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/console/machine.h"

namespace twk {
namespace {

struct Server;

struct RpcCall {
    Server *server = nullptr;
    s32 function = 0;
    std::vector<u8> send;
    s32 receiveSize = 0;
    std::vector<u8> reply;
    bool replied = false;
    bool done = false;
    bool failed = false;
};

struct Queue {
    s32 ownerThreadId = 0;
    IopThread *serving = nullptr; // the thread in the serve loop, once it runs
    std::deque<RpcCall *> pending;
    RpcCall *current = nullptr;
};

struct Server {
    u32 id;
    IopRpcDispatch dispatch;
    u8 *buffer;
    u32 size;
    Queue *queue;
};

// Guarded by the scheduler mutex.
struct Rpc {
    std::vector<std::unique_ptr<Queue>> queues;
    std::vector<std::unique_ptr<Server>> servers;
    bool eeInitialised = false;
    std::uint64_t callsTaken = 0; // for tests: iopRpcCallsTaken
};

Rpc rpc;

Server *findServer(u32 id)
{
    for (auto &server : rpc.servers)
        if (server->id == id)
            return server.get();
    return nullptr;
}

} // namespace

// ---- IOP side -----------------------------------------------------------------

void coreRpcInit(s32) {}

void coreRpcSetupQueue(IopRpcQueue *queue, s32 ownerThreadId)
{
    auto lock = coreLock();
    auto record = std::make_unique<Queue>();
    record->ownerThreadId = ownerThreadId;
    queue->handle = record.get();
    rpc.queues.push_back(std::move(record));
}

void coreRpcRegisterServer(IopRpcServer *server, u32 serverId, IopRpcDispatch dispatch,
                           void *receiveBuffer, u32 receiveSize, IopRpcQueue *queue)
{
    auto lock = coreLock();
    auto record = std::make_unique<Server>();
    record->id = serverId;
    record->dispatch = dispatch;
    record->buffer = static_cast<u8 *>(receiveBuffer);
    record->size = receiveBuffer ? receiveSize : 0;
    record->queue = static_cast<Queue *>(queue->handle);
    server->handle = record.get();
    // A second server of the same id stays behind the first, as in a list
    // searched from its head.
    rpc.servers.push_back(std::move(record));
}

void coreRpcServeLoop(IopRpcQueue *queue)
{
    IopThread *self = coreCurrentThread();
    Queue *q = queue ? static_cast<Queue *>(queue->handle) : nullptr;
    if (!self || !q) {
        std::fprintf(stderr, "tarnwick: iopRpcServeLoop needs an IOP thread and a set-up queue\n");
        std::abort();
    }
    for (;;) {
        auto lock = coreLock();
        coreCheckKill(lock);
        q->serving = self;
        while (q->pending.empty()) {
            self->state = IopThreadState::WaitRpc;
            coreBlock(lock, self);
        }
        RpcCall *call = q->pending.front();
        q->pending.pop_front();
        rpc.callsTaken++;
        q->current = call;
        Server *server = call->server;
        if (!call->send.empty())
            std::memcpy(server->buffer, call->send.data(), call->send.size());
        s32 function = call->function;
        int size = static_cast<int>(call->send.size());
        lock.unlock();

        const u8 *reply = static_cast<const u8 *>(server->dispatch(function, server->buffer, size));

        lock.lock();
        coreCheckKill(lock); // the call was failed and its EE caller is gone
        if (reply && call->receiveSize > 0) {
            size_t length = size_t(call->receiveSize);
            // A reply inside the receive buffer is never read past its end.
            if (reply >= server->buffer && reply < server->buffer + server->size)
                length = std::min(length, size_t(server->buffer + server->size - reply));
            call->reply.assign(reply, reply + length);
            call->replied = true;
        }
        call->done = true;
        q->current = nullptr;
        coreEeSignal().notify_all();
    }
}

void coreRpcFailCalls(std::unique_lock<std::mutex> &)
{
    for (auto &queue : rpc.queues) {
        for (RpcCall *call : queue->pending)
            call->failed = true;
        queue->pending.clear();
        if (queue->current)
            queue->current->failed = true;
        queue->current = nullptr;
    }
    coreEeSignal().notify_all();
}

void coreRpcRelease()
{
    auto lock = coreLock();
    rpc.servers.clear();
    rpc.queues.clear();
}

std::uint64_t iopRpcCallsTaken()
{
    auto lock = coreLock();
    return rpc.callsTaken;
}

// ---- EE side --------------------------------------------------------------------

void coreEeRpcInit(s32)
{
    auto lock = coreLock();
    rpc.eeInitialised = true;
}

void coreEeRpcExit()
{
    auto lock = coreLock();
    rpc.eeInitialised = false;
}

s32 coreEeRpcBind(EeRpcClient *client, u32 serverId)
{
    if (!client)
        return IOP_ERROR;
    auto lock = coreLock();
    if (!rpc.eeInitialised || coreKilling(lock))
        return IOP_ERROR;
    client->serverId = serverId;
    client->generation = coreGeneration(lock);
    client->server = findServer(serverId);
    return 0;
}

s32 coreEeRpcCall(EeRpcClient *client, s32 function, u32, const void *send, s32 sendSize,
                  void *receive, s32 receiveSize)
{
    if (!client || sendSize < 0 || receiveSize < 0 || (sendSize > 0 && !send) ||
        (receiveSize > 0 && !receive))
        return IOP_ERROR;
    RpcCall call;
    auto lock = coreLock();
    if (!rpc.eeInitialised || coreKilling(lock) || client->generation != coreGeneration(lock))
        return IOP_ERROR;
    Server *server = findServer(client->serverId);
    if (!server || server != client->server)
        return IOP_ERROR;
    if (u32(sendSize) > server->size)
        return IOP_ERROR; // would overrun the server's receive buffer
    call.server = server;
    call.function = function;
    call.send.assign(static_cast<const u8 *>(send), static_cast<const u8 *>(send) + sendSize);
    call.receiveSize = receiveSize;
    Queue *queue = server->queue;
    queue->pending.push_back(&call);
    if (queue->serving && queue->serving->state == IopThreadState::WaitRpc)
        coreWake(lock, queue->serving);
    coreEeSignal().wait(lock, [&] { return call.done || call.failed; });
    lock.unlock();
    if (call.failed)
        return IOP_ERROR;
    if (call.replied)
        std::memcpy(receive, call.reply.data(), call.reply.size());
    return 0;
}

} // namespace twk
