/* The card engine module: entry, RPC server, dispatch, request handlers, workers */
#include <cstring>

#include "iop/busy_flags.h"
#include "iop/card_table.h"
#include "iop/op_frame.h"
#include "iop/operations.h"
#include "platform/iop/iop_console.h"
#include "platform/iop/iop_file.h"
#include "platform/iop/iop_kernel.h"
#include "platform/iop/iop_module.h"
#include "platform/iop/iop_rpc.h"

/*
 * The server thread answers the EE one call at a time. A card-table or status
 * query is answered at once from the live records; an operation request is
 * copied into currentRequest and handed to a worker thread, one worker at a
 * time, and the call returns without reply data. The EE learns the outcome
 * only by polling the status.
 */

static CardOpRequest currentRequest;
static volatile s32 workerThreadId;

#define SERVER_PRIORITY 39
#define MONITOR_PRIORITY 40
#define WORKER_PRIORITY 40
#define SERVER_STACK_SIZE 0x8000
#define MONITOR_STACK_SIZE 0x800
#define WORKER_STACK_SIZE 0x8000

#define RPC_BUFFER_SIZE 2048
#define RPC_BUFFER_ALIGN 64
static_assert(sizeof(CardOpRequest) <= RPC_BUFFER_SIZE);

/* workerThreadId while a handler is starting a worker. */
#define WORKER_STARTING 1

alignas(RPC_BUFFER_ALIGN) static u8 rpcBuffer[RPC_BUFFER_SIZE];
static IopRpcQueue rpcQueue;
static IopRpcServer rpcServer;

void writePS2image_RPC(void *buffer);
void readPS2image_RPC(void *buffer);
void writePSXimage_RPC(void *buffer);
void readPSXimage_RPC(void *buffer);
void unformatPS2_RPC(void *buffer);
void unformatPSX_RPC(void *buffer);
void formatPS2_RPC(void *buffer);
void formatPSX_RPC(void *buffer);
void writePS2imageThread(void *arg);
void readPS2imageThread(void *arg);
void writePSXimageThread(void *arg);
void readPSXimageThread(void *arg);
void unformatPS2Thread(void *arg);
void unformatPSXThread(void *arg);
void formatPS2Thread(void *arg);
void formatPSXThread(void *arg);

typedef void (*OpHandler)(void *buffer);
typedef void (*OpRoutine)(const CardOpRequest *request);

/* The eight operations: each has a handler, a worker entry and a routine. */
struct OpFamilyMember {
    OpKind kind;
    s32 function;
    const char *handlerName;
    const char *workerName;
    OpHandler handler;
    IopThreadEntry worker;
    OpRoutine routine;
    s32 onImageFile; /* the worker unmounts PFS_MOUNT_POINT when it ends */
};

/* Indexed by OpKind. */
static constexpr OpFamilyMember family[] = {
    {OP_WRITE_PS2_IMAGE, writePS2image_FN, "writePS2image_RPC", "writePS2imageThread",
     writePS2image_RPC, writePS2imageThread, writePS2image, 1},
    {OP_READ_PS2_IMAGE, readPS2image_FN, "readPS2image_RPC", "readPS2imageThread",
     readPS2image_RPC, readPS2imageThread, readPS2image, 1},
    {OP_WRITE_PSX_IMAGE, writePSXimage_FN, "writePSXimage_RPC", "writePSXimageThread",
     writePSXimage_RPC, writePSXimageThread, writePSXimage, 1},
    {OP_READ_PSX_IMAGE, readPSXimage_FN, "readPSXimage_RPC", "readPSXimageThread",
     readPSXimage_RPC, readPSXimageThread, readPSXimage, 1},
    {OP_UNFORMAT_PS2, unformatPS2_FN, "unformatPS2_RPC", "unformatPS2Thread",
     unformatPS2_RPC, unformatPS2Thread, unformatPS2, 0},
    {OP_UNFORMAT_PSX, unformatPSX_FN, "unformatPSX_RPC", "unformatPSXThread",
     unformatPSX_RPC, unformatPSXThread, unformatPSX, 0},
    {OP_FORMAT_PS2, formatPS2_FN, "formatPS2_RPC", "formatPS2Thread",
     formatPS2_RPC, formatPS2Thread, formatPS2, 0},
    {OP_FORMAT_PSX, formatPSX_FN, "formatPSX_RPC", "formatPSXThread",
     formatPSX_RPC, formatPSXThread, formatPSX, 0},
};
#define FAMILY_SIZE (sizeof(family) / sizeof(family[0]))
static_assert(FAMILY_SIZE == OP_KIND_COUNT, "one member per operation");

constexpr bool familyInKindOrder()
{
    for (u32 i = 0; i < FAMILY_SIZE; i++)
        if (family[i].kind != (OpKind)i)
            return false;
    return true;
}
static_assert(familyInKindOrder());

constexpr bool familyServesTheOperationFunctions()
{
    for (u32 i = 0; i < FAMILY_SIZE; i++)
        if (!isCardOperationFunction(family[i].function))
            return false;
    return FAMILY_SIZE == CARD_OPERATION_COUNT;
}
static_assert(familyServesTheOperationFunctions());

static s32 createThread(IopThreadEntry entry, u32 stackSize, s32 priority)
{
    IopThreadParams params;
    params.attr = IOP_THREAD_ATTR_C;
    params.option = IOP_THREAD_OPTION_NONE;
    params.entry = entry;
    params.stackSize = stackSize;
    params.priority = priority;
    return iopCreateThread(&params);
}

/* ---- worker ---- */

static void runWorker(OpKind kind, void *arg)
{
    const OpFamilyMember *member = &family[kind];
    iopPrintf("IOP: %s();\n", member->workerName);
    lockCardIo();
    member->routine((const CardOpRequest *)arg);
    if (member->onImageFile)
        iopUmount(PFS_MOUNT_POINT);
    unlockCardIo();
    workerThreadId = 0;
    iopExitDeleteThread();
}

void writePS2imageThread(void *arg) { runWorker(OP_WRITE_PS2_IMAGE, arg); }
void readPS2imageThread(void *arg) { runWorker(OP_READ_PS2_IMAGE, arg); }
void writePSXimageThread(void *arg) { runWorker(OP_WRITE_PSX_IMAGE, arg); }
void readPSXimageThread(void *arg) { runWorker(OP_READ_PSX_IMAGE, arg); }
void unformatPS2Thread(void *arg) { runWorker(OP_UNFORMAT_PS2, arg); }
void unformatPSXThread(void *arg) { runWorker(OP_UNFORMAT_PSX, arg); }
void formatPS2Thread(void *arg) { runWorker(OP_FORMAT_PS2, arg); }
void formatPSXThread(void *arg) { runWorker(OP_FORMAT_PSX, arg); }

/* ---- handlers ---- */

static void acceptRequest(OpKind kind, const void *message)
{
    const OpFamilyMember *member = &family[kind];
    iopPrintf("IOP: %s();\n", member->handlerName);

    while (workerThreadId != 0)
        iopDelayThread(BUSY_WAIT_US);
    workerThreadId = WORKER_STARTING;

    /* No worker exists now and this thread is the only other user of the
     * status, so it is cleared without the flag. */
    memset(&opStatus, 0, sizeof(opStatus));
    memcpy(&currentRequest, message, sizeof(currentRequest));

    s32 id = createThread(member->worker, WORKER_STACK_SIZE, WORKER_PRIORITY);
    workerThreadId = id;
    if (id >= 1)
        iopStartThread(id, &currentRequest);
    else
        workerThreadId = 0;
}

void writePS2image_RPC(void *buffer) { acceptRequest(OP_WRITE_PS2_IMAGE, buffer); }
void readPS2image_RPC(void *buffer) { acceptRequest(OP_READ_PS2_IMAGE, buffer); }
void writePSXimage_RPC(void *buffer) { acceptRequest(OP_WRITE_PSX_IMAGE, buffer); }
void readPSXimage_RPC(void *buffer) { acceptRequest(OP_READ_PSX_IMAGE, buffer); }
void unformatPS2_RPC(void *buffer) { acceptRequest(OP_UNFORMAT_PS2, buffer); }
void unformatPSX_RPC(void *buffer) { acceptRequest(OP_UNFORMAT_PSX, buffer); }
void formatPS2_RPC(void *buffer) { acceptRequest(OP_FORMAT_PS2, buffer); }
void formatPSX_RPC(void *buffer) { acceptRequest(OP_FORMAT_PSX, buffer); }

/* ---- queries ---- */

static void *getCardTable_RPC(void *buffer)
{
    /* An accepted operation has the card from the moment it is accepted, but
     * its worker takes cardTableBusy only once it runs, and this server
     * thread runs first: the query waits for the worker as well as for the
     * flag, so that it is never answered before the operation's end. */
    while (workerThreadId != 0)
        iopDelayThread(BUSY_WAIT_US);
    takeBusyFlag(&cardTableBusy, BUSY_WAIT_US);
    memcpy(buffer, cardTable, sizeof(cardTable));
    releaseBusyFlag(&cardTableBusy);
    return buffer;
}

static void *getStatus_RPC(void *buffer)
{
    takeBusyFlag(&statusBusy, STATUS_QUERY_WAIT_US);
    /* No worker and no final status: nothing has run since start, or the
     * last worker never started. */
    if (workerThreadId == 0 && opStatus.finished == 0) {
        opStatus.progress = 0;
        opStatus.finished = 1;
        opStatus.failed = 1;
    }
    memcpy(buffer, &opStatus, sizeof(opStatus));
    releaseBusyFlag(&statusBusy);
    return buffer;
}

/* ---- server ---- */

static void *rpcDispatch(int function, void *buffer, int size)
{
    (void)size;
    switch (function) {
    case getCardTable_FN:
        return getCardTable_RPC(buffer);
    case getStatus_FN:
        return getStatus_RPC(buffer);
    case stopCardMonitor_FN:
        stopMonitor = MONITOR_STOP;
        iopDelayThread(MONITOR_STOP_WAIT_US);
        return nullptr;
    default:
        break;
    }
    for (u32 i = 0; i < FAMILY_SIZE; i++) {
        if (family[i].function == function) {
            family[i].handler(buffer);
            return nullptr;
        }
    }
    return buffer;
}

static void rpcServerThread(void *arg)
{
    (void)arg;
    iopRpcInit(IOP_RPC_INIT_DEFAULT);
    bindCardDriver();

    s32 monitor = createThread(cardMonitorThread, MONITOR_STACK_SIZE, MONITOR_PRIORITY);
    if (monitor >= 1)
        iopStartThread(monitor, nullptr);

    memset(cardTable, 0, sizeof(cardTable));

    iopRpcSetupQueue(&rpcQueue, iopGetThreadId());
    iopRpcRegisterServer(&rpcServer, CARD_RPC_SERVER_ID, rpcDispatch, rpcBuffer,
                         sizeof(rpcBuffer), &rpcQueue);
    iopRpcServeLoop(&rpcQueue);
}

static int moduleEntry(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    workerThreadId = 0;
    s32 server = createThread(rpcServerThread, SERVER_STACK_SIZE, SERVER_PRIORITY);
    if (server < 1)
        return IOP_MODULE_NO_RESIDENT;
    iopStartThread(server, nullptr);
    return IOP_MODULE_RESIDENT;
}

#define MODULE_NAME "tarnwick"
#define MODULE_VERSION 0x0100 /* 1.00 */

IOP_MODULE(MODULE_NAME, MODULE_VERSION, moduleEntry);
