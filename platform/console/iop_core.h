// The IOP core's inside, shared by its files and by the thin IOP and EE
// interfaces in platform/iop and platform/ee. Not seen by the system's code.
//
// One scheduler mutex guards everything here. IOP threads are host threads
// that pass a baton: exactly one of them (`running`) holds the core, and a
// thread hands it on only where it waits. Everything a module keeps in its own
// memory is touched by IOP threads holding the core, so every hand-off goes
// through the mutex and the threads need no other synchronisation.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/types.h"
#include "platform/ee/ee_rpc.h"
#include "platform/iop/iop_kernel.h"
#include "platform/iop/iop_library.h"
#include "platform/iop/iop_rpc.h"

namespace twk {

// Kernel error results (negative, as the IOP kernel answers).
enum IopError : s32 {
    IOP_ERROR = -1,                 // generic failure
    IOP_ERROR_NOT_IOP_THREAD = -2,  // called outside an IOP thread
    IOP_ERROR_ILLEGAL_PRIORITY = -403,
    IOP_ERROR_NO_MEMORY = -400,
    IOP_ERROR_UNKNOWN_THREAD = -407,
    IOP_ERROR_NOT_DORMANT = -414,
    IOP_ERROR_UNKNOWN_SEMA = -408,
    IOP_ERROR_SEMA_OVERFLOW = -420,
    IOP_ERROR_ILLEGAL_COUNT = -418,
};

// Priorities the IOP kernel accepts; the loader's own threads run at
// IOP_LOADER_PRIORITY, above every module thread of ours.
constexpr s32 IOP_HIGHEST_PRIORITY = 1;
constexpr s32 IOP_LOWEST_PRIORITY = 127;
constexpr s32 IOP_LOADER_PRIORITY = 8;
// Most threads that may exist at once (created and not yet ended).
constexpr int IOP_MAX_THREADS = 128;

// Thrown inside an IOP thread to end it: by iopExitDeleteThread, or at a wait
// when the IOP is reset or powered off. Only the thread trampoline catches it.
struct IopThreadEnd {
    bool killed;
};

enum class IopThreadState { Dormant, Ready, Running, Sleeping, WaitSema, WaitRpc, Ended };

struct IopThread {
    s32 id = 0;
    s32 priority = 0;
    IopThreadEntry entry = nullptr;
    void *arg = nullptr;
    std::function<void()> body; // the platform's own threads (loader) use this
    bool internal = false;
    IopThreadState state = IopThreadState::Dormant;
    std::int64_t readySeq = 0;   // FIFO order among ready threads of one priority
    std::uint64_t wakeAt = 0;    // console micros, while Sleeping
    bool kill = false;           // end at the next wait
    bool preempted = false;      // gave the core up at a transfer point and has not run since
    std::condition_variable cv;  // the baton arrives here
    std::thread host;
};

// ---- the scheduler (iop_core.cpp) ------------------------------------------
// Functions taking the lock expect it held by the caller.

std::unique_lock<std::mutex> coreLock();
// The IOP thread the calling host thread runs, or nullptr (the EE, a test).
IopThread *coreCurrentThread();
// The current IOP boot: changes at every boot and reset, never repeats.
u32 coreGeneration(std::unique_lock<std::mutex> &lock);
bool coreKilling(std::unique_lock<std::mutex> &lock);
// Puts a waiting thread among the ready ones and hands the core on when idle.
void coreWake(std::unique_lock<std::mutex> &lock, IopThread *thread);
// The calling IOP thread (state already set to the wait it enters) gives the
// core up and blocks until it holds it again. Throws IopThreadEnd when the IOP
// is reset or powered off meanwhile.
void coreBlock(std::unique_lock<std::mutex> &lock, IopThread *self);
// Throws IopThreadEnd when the IOP is being reset or powered off.
void coreCheckKill(std::unique_lock<std::mutex> &lock);
// The EE side waits here for RPC replies and for the IOP to go idle; notified
// whenever the core goes idle, a call completes or the IOP is ended.
std::condition_variable &coreEeSignal();
// True when no IOP thread runs or is ready.
bool coreIdle(std::unique_lock<std::mutex> &lock);

// Runs body on a fresh IOP thread of the platform's own (not subject to the
// test refusals) and returns once it has ended and the IOP is idle. False
// when the IOP was reset or powered off before that.
bool coreRunOnIopThread(std::function<void()> body, s32 priority);

// Kernel services behind platform/iop/iop_kernel.h.
s32 coreCreateThread(const IopThreadParams *params);
s32 coreStartThread(s32 threadId, void *arg);
[[noreturn]] void coreExitDeleteThread();
s32 coreGetThreadId();
s32 coreDelayThread(u32 usec);
s32 coreCreateSema(s32 initialCount, s32 maxCount);
s32 coreWaitSema(s32 semaId);
s32 coreSignalSema(s32 semaId);
// Marks the card driver's I/O lock, whose holder runs a card operation.
void coreMarkCardIoSema(s32 semaId);
s32 coreSuspendIntr(s32 *state);
s32 coreResumeIntr(s32 state);

// ---- system memory (iop_core_memory.cpp) -------------------------------------
void *coreAllocSysMemory(s32 strategy, u32 size, void *addr);
s32 coreFreeSysMemory(void *block);
void coreMemoryBoot();
void coreMemoryRelease();

// ---- resident libraries (iop_core_library.cpp) -------------------------------
IopRoutine *coreFindLibraryEntries(const IopLibraryDescriptor *descriptor);
void coreLibrariesRelease();

// ---- RPC (iop_core_rpc.cpp) --------------------------------------------------
void coreRpcInit(s32 mode);
void coreRpcSetupQueue(IopRpcQueue *queue, s32 ownerThreadId);
void coreRpcRegisterServer(IopRpcServer *server, u32 serverId, IopRpcDispatch dispatch,
                           void *receiveBuffer, u32 receiveSize, IopRpcQueue *queue);
[[noreturn]] void coreRpcServeLoop(IopRpcQueue *queue);
// IOP ended: calls in flight fail, servers and queues are forgotten. Runs with
// the lock held, before the threads are joined.
void coreRpcFailCalls(std::unique_lock<std::mutex> &lock);
void coreRpcRelease();

void coreEeRpcInit(s32 mode);
void coreEeRpcExit();
s32 coreEeRpcBind(EeRpcClient *client, u32 serverId);
s32 coreEeRpcCall(EeRpcClient *client, s32 function, u32 mode, const void *send,
                  s32 sendSize, void *receive, s32 receiveSize);

// ---- modules and IOP control from the EE (iop_core_modules.cpp) ---------------

// An embedded stand-in image: this magic, then the stand-in's name, NUL-ended.
constexpr char IOP_STANDIN_MAGIC[8] = {'T', 'W', 'K', 'S', 'T', 'U', 'B', '\0'};

s32 coreLoadRomModule(const char *path, s32 argLength, const char *args);
s32 coreLoadModuleBuffer(const void *image, u32 size, s32 argLength, const char *args,
                         s32 *moduleResult);
s32 coreApplyLoadFromMemoryPatch();
s32 coreApplyAnyPathPatch();
// Records an EE-side IOP control call for eeServiceLog().
void coreLogEeService(const std::string &entry);
// Unloads what the modules brought (after every IOP thread has ended).
void coreModulesUnload();
void coreModulesBoot(bool powerOn);

} // namespace twk
