// The IOP core: one core scheduled by priority over host threads, delays on
// console time, semaphores, interrupts, and the IOP's boot, reset and power-off.
//
// Every IOP thread is a host thread. The scheduler mutex and one condition
// variable per thread form a baton: `running` names the one thread that holds
// the core, and a thread waits on its own condition variable until it is named.
// A thread gives the core up only at a wait (delay, semaphore, RPC serve loop,
// a card transfer that finds a higher priority ready, its end); the ready
// thread with the smallest priority number, first come first served among
// equals, gets it next. A timer thread makes sleepers ready when console time
// reaches their wake-up and hands the core on when it is idle.
//
// Ending the IOP (reset, power-off) flags every thread; each one throws
// IopThreadEnd at its current or next wait, and the trampoline catches it, so
// every host thread can be joined.
#include "platform/console/iop_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console/end_signals.h"
#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "platform/console/power.h"

namespace twk {
namespace {

struct Sema {
    s32 id;
    s32 count;
    s32 max;
    std::deque<IopThread *> waiters;
    bool cardIo = false; // the card driver's I/O lock: taking it starts a card operation
};

struct Core {
    std::mutex mutex;
    bool booted = false;
    bool killing = false;
    ConsoleOptions options;
    u32 generation = 0;
    IopThread *running = nullptr;
    std::vector<std::unique_ptr<IopThread>> threads; // created and not yet reaped
    std::vector<IopThread *> ready;
    std::vector<IopThread *> sleepers;
    std::int64_t backSeq = 0;  // counts up: joining the back of a priority level
    std::int64_t frontSeq = 0; // counts down: a preempted thread goes first
    s32 nextThreadId = 1;
    std::vector<Sema> semas;
    s32 nextSemaId = 1;
    std::condition_variable eeSignal;
    std::condition_variable timerSignal;
    bool timerStop = false;
    std::thread timer;
    std::vector<std::function<void()>> resetHooks;
};

Core core;
// How often the IOP's end looks again whether a thread it awaits has gone
// into exit() instead of ending.
constexpr std::chrono::milliseconds EXIT_LOOK_INTERVAL{5};
// Generations never repeat within a process, so a client bound to an earlier
// console is never taken for a current one.
u32 generationCounter = 0;
// Smallest priority number among ready threads (INT_MAX: none), and whether
// the IOP is being ended: read without the lock by iopTransferPoint.
std::atomic<s32> readyTop{INT_MAX};
std::atomic<bool> killingFlag{false};
std::atomic<s32> interruptsSuspended{0};
thread_local IopThread *currentThread = nullptr;

void updateReadyTop()
{
    s32 top = INT_MAX;
    for (IopThread *t : core.ready)
        top = std::min(top, t->priority);
    readyTop.store(top, std::memory_order_relaxed);
}

void makeReady(IopThread *thread, bool front)
{
    thread->state = IopThreadState::Ready;
    thread->readySeq = front ? --core.frontSeq : core.backSeq++;
    core.ready.push_back(thread);
    updateReadyTop();
}

// Hands the idle core to the best ready thread; tells EE waiters when the
// core stays idle.
void dispatch()
{
    if (core.running || core.killing)
        return;
    if (core.ready.empty()) {
        core.eeSignal.notify_all();
        core.timerSignal.notify_one(); // a stepped clock jumps to the next wake-up
        return;
    }
    auto best = std::min_element(core.ready.begin(), core.ready.end(),
                                 [](const IopThread *a, const IopThread *b) {
                                     if (a->priority != b->priority)
                                         return a->priority < b->priority;
                                     return a->readySeq < b->readySeq;
                                 });
    IopThread *next = *best;
    core.ready.erase(best);
    updateReadyTop();
    next->state = IopThreadState::Running;
    core.running = next;
    next->cv.notify_one();
}

// The running thread gives the core up. Card writes it left pending reach
// their files first, so whatever runs next, and the EE it answers, finds them;
// held-back erases wait while a thread preempted between two transfers has
// not run again (its sequence goes on).
void releaseCore()
{
    cardsFlushWrites(std::any_of(core.ready.begin(), core.ready.end(),
                                 [](const IopThread *t) { return t->preempted; }));
    core.running = nullptr;
    dispatch();
}

void finishThread(IopThread *self)
{
    self->state = IopThreadState::Ended;
    if (core.running == self)
        releaseCore();
    core.eeSignal.notify_all();
}

void threadMain(IopThread *self)
{
    currentThread = self;
    {
        std::unique_lock lock(core.mutex);
        self->cv.wait(lock, [&] { return core.running == self || self->kill; });
        if (self->kill) {
            finishThread(self);
            return;
        }
    }
    try {
        if (self->body)
            self->body();
        else
            self->entry(self->arg);
    } catch (const IopThreadEnd &) {
        // Ended by iopExitDeleteThread or by the end of the IOP.
    }
    std::unique_lock lock(core.mutex);
    finishThread(self);
}

void timerMain()
{
    std::unique_lock lock(core.mutex);
    while (!core.timerStop) {
        if (core.killing) {
            core.timerSignal.wait(lock);
            continue;
        }
        std::uint64_t now = consoleClockMicros();
        // Wake every due sleeper, earliest wake-up first.
        std::sort(core.sleepers.begin(), core.sleepers.end(),
                  [](const IopThread *a, const IopThread *b) { return a->wakeAt < b->wakeAt; });
        size_t due = 0;
        while (due < core.sleepers.size() && core.sleepers[due]->wakeAt <= now)
            makeReady(core.sleepers[due++], false);
        if (due) {
            core.sleepers.erase(core.sleepers.begin(),
                                core.sleepers.begin() + static_cast<std::ptrdiff_t>(due));
            dispatch();
        }
        if (core.options.steppedClock) {
            if (!core.sleepers.empty() && !core.running && core.ready.empty()) {
                steppedClockForward(core.sleepers.front()->wakeAt - now);
                continue;
            }
            core.timerSignal.wait(lock);
        } else if (core.sleepers.empty()) {
            core.timerSignal.wait(lock);
        } else {
            double speed = core.options.clockSpeed > 0 ? core.options.clockSpeed : 1.0;
            double hostMicros = double(core.sleepers.front()->wakeAt - now) / speed;
            auto hostWait = std::chrono::nanoseconds(
                static_cast<std::int64_t>(std::ceil(hostMicros * 1000.0)));
            core.timerSignal.wait_for(lock, hostWait);
        }
    }
}

IopThread *newThread(s32 priority)
{
    auto thread = std::make_unique<IopThread>();
    thread->id = core.nextThreadId++;
    thread->priority = priority;
    core.threads.push_back(std::move(thread));
    return core.threads.back().get();
}

void startHost(IopThread *thread)
{
    thread->host = std::thread(threadMain, thread);
    makeReady(thread, false);
    dispatch();
}

// Joins the host threads of ended module threads so that a long run does not
// pile them up. The platform's own threads are reaped by their runner.
void reapEnded()
{
    std::vector<std::thread> hosts;
    {
        std::unique_lock lock(core.mutex);
        auto &threads = core.threads;
        for (auto it = threads.begin(); it != threads.end();) {
            IopThread *t = it->get();
            if (t->state == IopThreadState::Ended && !t->internal && t->host.joinable()) {
                hosts.push_back(std::move(t->host));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &host : hosts)
        host.join();
}

Sema *findSema(s32 id)
{
    for (Sema &sema : core.semas)
        if (sema.id == id)
            return &sema;
    return nullptr;
}

// Drops every semaphore; a card I/O lock still held is given back with it,
// so that an operation ended by a reset or a power-off has ended.
void forgetSemasLocked()
{
    for (const Sema &sema : core.semas)
        if (sema.cardIo && sema.count == 0)
            cardIoLockReleased();
    core.semas.clear();
}

IopThread *requireIopThread(const char *what)
{
    IopThread *self = currentThread;
    if (!self) {
        std::fprintf(stderr, "tarnwick: %s called outside an IOP thread\n", what);
        std::abort();
    }
    return self;
}

void bootIop(bool powerOn)
{
    {
        std::unique_lock lock(core.mutex);
        core.booted = true;
        core.killing = false;
        killingFlag.store(false);
        core.generation = ++generationCounter;
        core.running = nullptr;
        core.threads.clear();
        core.ready.clear();
        core.sleepers.clear();
        core.backSeq = 0;
        core.frontSeq = 0;
        core.nextThreadId = 1;
        forgetSemasLocked();
        core.nextSemaId = 1;
        core.timerStop = false;
        readyTop.store(INT_MAX);
        interruptsSuspended.store(0);
        core.timer = std::thread(timerMain);
    }
    coreMemoryBoot();
    coreModulesBoot(powerOn);
    if (powerOn)
        coreEeRpcExit();
}

// Ends every IOP thread at its wait, joins them, then forgets what the IOP
// held and tells storage.
void endIop()
{
    std::vector<std::pair<IopThread *, std::thread>> hosts;
    std::thread timer;
    {
        std::unique_lock lock(core.mutex);
        if (!core.booted)
            return;
        core.killing = true;
        killingFlag.store(true);
        for (auto &t : core.threads) {
            t->kill = true;
            t->cv.notify_all();
            if (t->host.joinable())
                hosts.emplace_back(t.get(), std::move(t->host));
        }
        coreRpcFailCalls(lock);
        core.timerStop = true;
        core.timerSignal.notify_all();
        core.eeSignal.notify_all();
        timer = std::move(core.timer);
    }
    for (auto &awaited : hosts) {
        // A thread that ends the process in exit() never gets to its wait,
        // and neither would this one, were it joining itself: the process's
        // end takes it. Looked at again now and then, for an exit() that
        // comes while the thread is awaited.
        const IopThread *thread = awaited.first;
        std::thread &host = awaited.second;
        std::thread::id id = host.get_id();
        {
            std::unique_lock lock(core.mutex);
            while (!core.eeSignal.wait_for(lock, EXIT_LOOK_INTERVAL, [&] {
                return thread->state == IopThreadState::Ended || joinWouldWaitForEver(id);
            })) {
            }
        }
        if (joinWouldWaitForEver(id))
            host.detach();
        else
            host.join();
    }
    timer.join();

    coreModulesUnload();
    coreRpcRelease();
    coreLibrariesRelease();
    coreMemoryRelease();
    {
        std::unique_lock lock(core.mutex);
        core.threads.clear();
        core.ready.clear();
        core.sleepers.clear();
        forgetSemasLocked();
        core.running = nullptr;
        core.booted = false;
        core.eeSignal.notify_all();
    }
    std::vector<std::function<void()>> hooks;
    {
        std::unique_lock lock(core.mutex);
        hooks = core.resetHooks;
    }
    for (const auto &hook : hooks)
        hook();
}

} // namespace

// ---- scheduler primitives ----------------------------------------------------

std::unique_lock<std::mutex> coreLock() { return std::unique_lock(core.mutex); }
IopThread *coreCurrentThread() { return currentThread; }
u32 coreGeneration(std::unique_lock<std::mutex> &) { return core.generation; }
bool coreKilling(std::unique_lock<std::mutex> &) { return core.killing || !core.booted; }
std::condition_variable &coreEeSignal() { return core.eeSignal; }

bool coreIdle(std::unique_lock<std::mutex> &)
{
    return core.running == nullptr && core.ready.empty();
}

void coreWake(std::unique_lock<std::mutex> &, IopThread *thread)
{
    makeReady(thread, false);
    dispatch();
}

void coreBlock(std::unique_lock<std::mutex> &lock, IopThread *self)
{
    if (core.running == self)
        releaseCore();
    self->cv.wait(lock, [&] { return core.running == self || self->kill; });
    if (self->kill)
        throw IopThreadEnd{true};
}

void coreCheckKill(std::unique_lock<std::mutex> &)
{
    if (core.killing)
        throw IopThreadEnd{true};
}

bool coreRunOnIopThread(std::function<void()> body, s32 priority)
{
    if (currentThread) {
        // Waiting here would keep the core from the new thread for ever.
        std::fprintf(stderr, "tarnwick: an IOP thread cannot wait for another to run\n");
        return false;
    }
    std::unique_lock lock(core.mutex);
    if (!core.booted || core.killing)
        return false;
    u32 generation = core.generation;
    IopThread *thread = newThread(priority);
    thread->internal = true;
    thread->body = std::move(body);
    startHost(thread);
    core.eeSignal.wait(lock, [&] {
        return core.generation != generation || core.killing ||
               (thread->state == IopThreadState::Ended && coreIdle(lock));
    });
    if (core.generation != generation || core.killing)
        return false; // the IOP's end joins and forgets the thread
    std::thread host = std::move(thread->host);
    std::erase_if(core.threads, [&](const auto &t) { return t.get() == thread; });
    lock.unlock();
    host.join();
    return true;
}

// ---- kernel services -----------------------------------------------------------

s32 coreCreateThread(const IopThreadParams *params)
{
    if (!params || !params->entry)
        return IOP_ERROR;
    if (params->priority < IOP_HIGHEST_PRIORITY || params->priority > IOP_LOWEST_PRIORITY)
        return IOP_ERROR_ILLEGAL_PRIORITY;
    reapEnded();
    std::unique_lock lock(core.mutex);
    if (!core.booted || core.killing)
        return IOP_ERROR;
    if (faultStrikes(FaultKind::ThreadCreation))
        return IOP_ERROR_NO_MEMORY;
    auto live = std::count_if(core.threads.begin(), core.threads.end(), [](const auto &t) {
        return !t->internal && t->state != IopThreadState::Ended;
    });
    if (live >= IOP_MAX_THREADS)
        return IOP_ERROR_NO_MEMORY;
    // The thread runs on a host thread's own stack; the stack size and the
    // attribute words asked for are not enforced.
    IopThread *thread = newThread(params->priority);
    thread->entry = params->entry;
    return thread->id;
}

s32 coreStartThread(s32 threadId, void *arg)
{
    std::unique_lock lock(core.mutex);
    if (!core.booted || core.killing)
        return IOP_ERROR;
    for (auto &t : core.threads) {
        if (t->id != threadId || t->internal)
            continue;
        if (t->state != IopThreadState::Dormant)
            return IOP_ERROR_NOT_DORMANT;
        t->arg = arg;
        startHost(t.get());
        return 0;
    }
    return IOP_ERROR_UNKNOWN_THREAD;
}

void coreExitDeleteThread()
{
    requireIopThread("iopExitDeleteThread");
    throw IopThreadEnd{false};
}

s32 coreGetThreadId()
{
    IopThread *self = currentThread;
    return self ? self->id : IOP_ERROR_NOT_IOP_THREAD;
}

s32 coreDelayThread(u32 usec)
{
    IopThread *self = requireIopThread("iopDelayThread");
    std::unique_lock lock(core.mutex);
    coreCheckKill(lock);
    if (usec == 0) {
        // A yield: behind the ready threads of its own priority at once.
        makeReady(self, false);
        coreBlock(lock, self);
        return 0;
    }
    self->wakeAt = consoleClockMicros() + usec;
    self->state = IopThreadState::Sleeping;
    core.sleepers.push_back(self);
    core.timerSignal.notify_one();
    coreBlock(lock, self);
    return 0;
}

s32 coreCreateSema(s32 initialCount, s32 maxCount)
{
    if (maxCount < 1 || initialCount < 0 || initialCount > maxCount)
        return IOP_ERROR_ILLEGAL_COUNT;
    std::unique_lock lock(core.mutex);
    if (!core.booted || core.killing)
        return IOP_ERROR;
    s32 id = core.nextSemaId++;
    core.semas.push_back(Sema{id, initialCount, maxCount, {}});
    return id;
}

s32 coreWaitSema(s32 semaId)
{
    IopThread *self = requireIopThread("iopWaitSema");
    std::unique_lock lock(core.mutex);
    coreCheckKill(lock);
    Sema *sema = findSema(semaId);
    if (!sema)
        return IOP_ERROR_UNKNOWN_SEMA;
    if (sema->count > 0) {
        sema->count--;
        if (sema->cardIo)
            cardIoLockTaken();
        return 0;
    }
    sema->waiters.push_back(self);
    self->state = IopThreadState::WaitSema;
    coreBlock(lock, self);
    return 0;
}

s32 coreSignalSema(s32 semaId)
{
    std::unique_lock lock(core.mutex);
    Sema *sema = findSema(semaId);
    if (!sema)
        return IOP_ERROR_UNKNOWN_SEMA;
    if (!sema->waiters.empty()) {
        // The count passes straight to the longest waiter.
        IopThread *waiter = sema->waiters.front();
        sema->waiters.pop_front();
        coreWake(lock, waiter);
        return 0;
    }
    if (sema->count >= sema->max)
        return IOP_ERROR_SEMA_OVERFLOW;
    sema->count++;
    if (sema->cardIo)
        cardIoLockReleased();
    return 0;
}

void coreMarkCardIoSema(s32 semaId)
{
    std::unique_lock lock(core.mutex);
    if (Sema *sema = findSema(semaId))
        sema->cardIo = true;
}

s32 coreSuspendIntr(s32 *state)
{
    s32 old = interruptsSuspended.exchange(1);
    if (state)
        *state = old;
    return 0;
}

s32 coreResumeIntr(s32 state)
{
    interruptsSuspended.store(state ? 1 : 0);
    return 0;
}

// ---- machine.h ----------------------------------------------------------------

void iopCoreBoot(const ConsoleOptions &options)
{
    {
        std::unique_lock lock(core.mutex);
        core.options = options;
    }
    bootIop(true);
}

void iopCoreShutdown()
{
    endIop();
    std::unique_lock lock(core.mutex);
    core.resetHooks.clear();
}

void iopClockAdvanced()
{
    std::lock_guard lock(core.mutex);
    core.timerSignal.notify_one();
}

void onIopReset(std::function<void()> hook)
{
    std::unique_lock lock(core.mutex);
    core.resetHooks.push_back(std::move(hook));
}

void iopCoreReset()
{
    endIop();
    bootIop(false);
}

void iopTransferPoint()
{
    IopThread *self = currentThread;
    if (!self)
        return;
    // The common case: nothing better is ready and the IOP goes on.
    if (!killingFlag.load(std::memory_order_relaxed) &&
        readyTop.load(std::memory_order_relaxed) >= self->priority)
        return;
    std::unique_lock lock(core.mutex);
    coreCheckKill(lock);
    if (readyTop.load(std::memory_order_relaxed) >= self->priority)
        return;
    makeReady(self, true);
    self->preempted = true;
    coreBlock(lock, self);
    self->preempted = false;
}

bool iopRunOnThread(std::function<void()> body)
{
    return coreRunOnIopThread(std::move(body), IOP_LOADER_PRIORITY);
}

} // namespace twk
