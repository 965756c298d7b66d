/* A small IOP module for the loader and RPC tests: an RPC server and a slow thread */
#include <cstring>

#include "platform/iop/iop_console.h"
#include "platform/iop/iop_kernel.h"
#include "platform/iop/iop_module.h"
#include "platform/iop/iop_rpc.h"
#include "tests/platform_iop/test_module.h"

/*
 * Arguments: "noresident" makes the start routine return without starting
 * anything. Otherwise it starts the server thread (priority 30) and a thread
 * of low priority (100) that prints and then sleeps, so that a loader which
 * returns before the IOP is idle misses its line.
 */

#define SERVER_PRIORITY 30
#define IDLE_PRIORITY 100
#define THREAD_STACK 0x1000
#define SLOW_CALL_USEC 1000000
#define IDLE_SLEEP_USEC 1000000000

static u8 rpcBuffer[TEST_BUFFER_SIZE];
static IopRpcQueue rpcQueue;
static IopRpcServer rpcServer;
static u32 countCalls;

static void *dispatch(int function, void *buffer, int size)
{
    u8 *bytes = (u8 *)buffer;
    iopPrintf("test: call %d begins\n", function);
    void *reply = buffer;
    switch (function) {
    case TEST_REVERSE:
        for (int i = 0; i < size / 2; i++) {
            u8 swap = bytes[i];
            bytes[i] = bytes[size - 1 - i];
            bytes[size - 1 - i] = swap;
        }
        break;
    case TEST_COUNT:
        countCalls++;
        memcpy(buffer, &countCalls, sizeof countCalls);
        break;
    case TEST_SLOW:
        iopDelayThread(SLOW_CALL_USEC);
        break;
    case TEST_NO_REPLY:
        reply = nullptr;
        break;
    case TEST_TAIL:
        reply = bytes + TEST_BUFFER_SIZE - 4;
        break;
    default:
        break;
    }
    iopPrintf("test: call %d ends\n", function);
    return reply;
}

static void serverThread(void *)
{
    iopRpcInit(0);
    iopRpcSetupQueue(&rpcQueue, iopGetThreadId());
    iopRpcRegisterServer(&rpcServer, TEST_SERVER_ID, dispatch, rpcBuffer, sizeof rpcBuffer,
                         &rpcQueue);
    iopPrintf("test: serving\n");
    iopRpcServeLoop(&rpcQueue);
}

static void idleThread(void *)
{
    iopPrintf("test: low thread ran\n");
    for (;;)
        iopDelayThread(IDLE_SLEEP_USEC);
}

static s32 startThread(IopThreadEntry entry, s32 priority)
{
    IopThreadParams params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, entry, THREAD_STACK,
                              priority};
    s32 id = iopCreateThread(&params);
    if (id > 0)
        iopStartThread(id, nullptr);
    return id;
}

static int moduleStart(int argc, char **argv)
{
    iopPrintf("test: start");
    for (int i = 0; i < argc; i++)
        iopPrintf(" [%s]", argv[i]);
    iopPrintf("\n");
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "noresident") == 0)
            return IOP_MODULE_NO_RESIDENT;
    if (startThread(serverThread, SERVER_PRIORITY) <= 0)
        return IOP_MODULE_NO_RESIDENT;
    startThread(idleThread, IDLE_PRIORITY);
    return IOP_MODULE_RESIDENT;
}

IOP_MODULE(TEST_MODULE_NAME, TEST_MODULE_VERSION, moduleStart);
