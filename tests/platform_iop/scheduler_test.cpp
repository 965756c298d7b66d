// The IOP core's scheduling: one thread at a time, priorities, waits, console
// time, and IOP threads ended at power-off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/console/machine.h"
#include "platform/iop/iop_kernel.h"
#include "platform/iop/iop_rpc.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace twk::test {
namespace {

// The largest u32 delay; power-off must still end a thread that is sleeping this long.
constexpr u32 FOREVER_USEC = 0xFFFFFFFFu;

// What the IOP threads of one test write; read by the test once the IOP is
// idle or powered off.
struct Trace {
    std::string text;
    s32 done = 0; // semaphore the threads signal when they finish
};

// One thread's argument: the shared trace, and the text that the thread appends to it.
struct Step {
    Trace *trace;
    const char *name;
};

// Appends its name without waiting, then signals done, so the order of the names in the trace is
// the order in which the threads got the core.
void logAndFinish(void *arg)
{
    Step *step = static_cast<Step *>(arg);
    step->trace->text += step->name;
    iopSignalSema(step->trace->done);
}

// "started" comes first, so no spawned thread ran before the body's first wait. After that,
// priority 10 runs before 20, and threads of one priority run in spawn order.
TEST(IopScheduler, ReadyThreadsRunByPriorityThenByArrival)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    Trace trace;
    Step steps[] = {
        {.trace = &trace, .name = "A20 "},
        {.trace = &trace, .name = "B10 "},
        {.trace = &trace, .name = "C20 "},
        {.trace = &trace, .name = "D10 "},
    };
    s32 priorities[] = {20, 10, 20, 10};
    ASSERT_TRUE(iopRunOnThread([&] {
        // Starts at zero, so each wait below returns only after one thread has signalled.
        trace.done = iopCreateSema(0, 4);
        for (int i = 0; i < 4; i++)
            spawnIopThread(logAndFinish, priorities[i], &steps[i]);
        trace.text += "started ";
        for (int i = 0; i < 4; i++)
            iopWaitSema(trace.done);
    }));
    EXPECT_EQ(trace.text, "started B10 D10 A20 C20 ");
}

// Two threads log around delays: the higher priority one always goes first.
void logAroundDelays(void *arg)
{
    constexpr u32 PERIOD_USEC = 2000000;
    Step *step = static_cast<Step *>(arg);
    // Each round logs and then sleeps one period, so both threads wake together each period and
    // the scheduler picks which one logs first.
    for (int i = 0; i < 3; i++) {
        step->trace->text += step->name + std::to_string(i) + " ";
        iopDelayThread(PERIOD_USEC);
    }
    iopSignalSema(step->trace->done);
}

// On the stepped console, H (priority 10) and L (20) become ready at the same console time in each
// round, and H logs first every time.
TEST(IopScheduler, ThreadsInterleaveAtTheirWaits)
{
    TestConsole console(steppedTestConsoleOptions());
    ASSERT_TRUE(console.booted()) << console.error();
    Trace trace;
    Step low = {&trace, "L"}, high = {&trace, "H"};
    ASSERT_TRUE(iopRunOnThread([&] {
        trace.done = iopCreateSema(0, 2);
        spawnIopThread(logAroundDelays, 20, &low);
        spawnIopThread(logAroundDelays, 10, &high);
        iopWaitSema(trace.done);
        iopWaitSema(trace.done);
    }));
    EXPECT_EQ(trace.text, "H0 L0 H1 L1 H2 L2 ");
}

void logAroundYields(void *arg)
{
    Step *step = static_cast<Step *>(arg);
    for (int i = 0; i < 3; i++) {
        step->trace->text += step->name + std::to_string(i) + " ";
        // A zero delay does not sleep; it only hands the core to another ready thread of the same
        // priority.
        iopDelayThread(0);
    }
    iopSignalSema(step->trace->done);
}

// A and B, both at priority 20, alternate at each zero delay. "low" (30), though spawned between
// them, runs only after both have finished.
TEST(IopScheduler, AZeroDelayYieldsToThreadsOfTheSamePriority)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    Trace trace;
    Step a = {&trace, "A"}, b = {&trace, "B"}, lower = {&trace, "low "};
    ASSERT_TRUE(iopRunOnThread([&] {
        trace.done = iopCreateSema(0, 3);
        spawnIopThread(logAroundYields, 20, &a);
        spawnIopThread(logAndFinish, 30, &lower);
        spawnIopThread(logAroundYields, 20, &b);
        for (int i = 0; i < 3; i++)
            iopWaitSema(trace.done);
    }));
    EXPECT_EQ(trace.text, "A0 B0 A1 B1 A2 B2 low ");
}

// A thread made ready keeps waiting while the running one goes on; a transfer
// point hands the core only to a strictly higher priority.
struct Handover {
    Trace trace;
    s32 gate = 0;
    // The three steps share the one trace; gate is the semaphore that waitGateThenLog waits on.
    Step high{&trace, "H "}, equal{&trace, "E "}, waiter{&trace, "W "};
};

void waitGateThenLog(void *arg)
{
    Handover *h = static_cast<Handover *>(arg);
    iopWaitSema(h->gate);
    h->trace.text += "W ";
    iopSignalSema(h->trace.done);
}

// Spawning and signalling do not hand over the core, so L1 and L2 come first. At the transfer
// point, W (priority 5) and then H (10) run before L3, while E, of equal priority 20, runs only
// after this thread has ended.
void lowRunner(void *arg)
{
    Handover *h = static_cast<Handover *>(arg);
    h->trace.text += "L1 ";
    spawnIopThread(logAndFinish, 20, &h->equal);
    spawnIopThread(logAndFinish, 10, &h->high);
    iopSignalSema(h->gate); // wakes the waiter of priority 5
    h->trace.text += "L2 ";
    iopTransferPoint();
    h->trace.text += "L3 ";
    iopSignalSema(h->trace.done);
}

// Expected order: "L1 L2 W H L3 E ".
TEST(IopScheduler, ReadyThreadsTakeTheCoreOnlyAtWaits)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    Handover h;
    ASSERT_TRUE(iopRunOnThread([&] {
        h.trace.done = iopCreateSema(0, 4);
        h.gate = iopCreateSema(0, 1);
        spawnIopThread(waitGateThenLog, 5, &h);
        spawnIopThread(lowRunner, 20, &h);
        for (int i = 0; i < 4; i++)
            iopWaitSema(h.trace.done);
    }));
    EXPECT_EQ(h.trace.text, "L1 L2 W H L3 E ");
}

// A sleeper that wakes while a lower priority thread is busy takes over at
// that thread's next transfer point.
struct Busy {
    // Atomic because the busy thread reads it in a loop while the sleeper writes it.
    std::atomic<bool> woke{false};
    bool sawWake = false;
    s32 done = 0;
};

void sleeperThread(void *arg)
{
    Busy *busy = static_cast<Busy *>(arg);
    // A short sleep, so the busy thread is already looping when the sleeper becomes ready.
    iopDelayThread(1000);
    busy->woke = true;
    iopSignalSema(busy->done);
}

void busyThread(void *arg)
{
    Busy *busy = static_cast<Busy *>(arg);
    // A host-time deadline, so the test still ends if the sleeper never gets the core.
    auto deadline = std::chrono::steady_clock::now() + twk::test::POLL_LIMIT;
    while (!busy->woke && std::chrono::steady_clock::now() < deadline)
        iopTransferPoint();
    // Holds whether the busy thread saw the wake before its deadline.
    busy->sawWake = busy->woke;
    iopSignalSema(busy->done);
}

TEST(IopScheduler, TransferPointYieldsToAWokenHigherPriority)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    Busy busy;
    ASSERT_TRUE(iopRunOnThread([&] {
        busy.done = iopCreateSema(0, 2);
        spawnIopThread(sleeperThread, 10, &busy);
        spawnIopThread(busyThread, 50, &busy);
        iopWaitSema(busy.done);
        iopWaitSema(busy.done);
    }));
    EXPECT_TRUE(busy.sawWake) << "the busy thread never let the woken sleeper run";
}

// Sleeps until usec of console time after *start, whenever it was spawned:
// the order of wake-ups does not depend on how long the spawns took.
struct Sleeper {
    // Each sleeper logs its name once it has slept for usec microseconds.
    Trace *trace;
    const char *name;
    u32 usec;
    const std::uint64_t *start;
};

void sleepThenLog(void *arg)
{
    Sleeper *s = static_cast<Sleeper *>(arg);
    // For example, with *start at 0, usec at 2000000 and 300 console microseconds already spent on
    // spawns, the delay is 1999700. A wake-up time already past gives a zero delay rather than an
    // unsigned wrap-around.
    std::uint64_t wakeAt = *s->start + s->usec;
    std::uint64_t now = consoleClockMicros();
    iopDelayThread(wakeAt > now ? static_cast<u32>(wakeAt - now) : 0);
    s->trace->text += s->name;
    iopSignalSema(s->trace->done);
}

// The stepped console moves its clock on to the wake-up time instead of waiting, so a 100 s delay
// measures exactly 100000000 console microseconds while far less host time passes.
TEST(IopScheduler, DelaysRunOnConsoleTime)
{
    TestConsole console(steppedTestConsoleOptions());
    ASSERT_TRUE(console.booted()) << console.error();
    // Far longer than the host could take to run the test, however loaded.
    constexpr u32 DELAY_USEC = 100000000;
    std::uint64_t consoleElapsed = 0;
    auto hostStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(iopRunOnThread([&] {
        std::uint64_t before = consoleClockMicros();
        iopDelayThread(DELAY_USEC);
        consoleElapsed = consoleClockMicros() - before;
    }));
    auto hostElapsed = std::chrono::steady_clock::now() - hostStart;
    EXPECT_EQ(consoleElapsed, DELAY_USEC);
    EXPECT_LT(hostElapsed, std::chrono::microseconds(DELAY_USEC))
        << "the delay waited on the host's clock, not the console's";
}

// All four sleepers share one priority and one start time, and they wake in the order of their
// delays, not their spawn order: "0 1s 2s 3s ".
TEST(IopScheduler, SleepersOfOnePriorityWakeInTheOrderOfTheirWakeUpTimes)
{
    TestConsole console(steppedTestConsoleOptions());
    ASSERT_TRUE(console.booted()) << console.error();

    Trace trace;
    std::uint64_t start = 0;
    Sleeper sleepers[] = {{.trace = &trace, .name = "3s ", .usec = 3000000, .start = &start},
                          {.trace = &trace, .name = "0 ", .usec = 0, .start = &start},
                          {.trace = &trace, .name = "1s ", .usec = 1000000, .start = &start},
                          {.trace = &trace, .name = "2s ", .usec = 2000000, .start = &start}};
    ASSERT_TRUE(iopRunOnThread([&] {
        start = consoleClockMicros();
        trace.done = iopCreateSema(0, 4);
        for (Sleeper &s : sleepers)
            spawnIopThread(sleepThenLog, 20, &s);
        for (int i = 0; i < 4; i++)
            iopWaitSema(trace.done);
    }));
    EXPECT_EQ(trace.text, "0 1s 2s 3s ");
}

// ---- power-off ----------------------------------------------------------------

// Counts the unwinding of the threads' frames at power-off.
struct Unwound {
    std::atomic<int> *count;
    // Runs when the thread's frames unwind, so the count tells how many threads were ended with
    // their stacks unwound.
    ~Unwound() { ++*count; }
};

// Shared by every thread of the power-off test. It lives outside the console's scope, so the
// counts can be read after power-off.
struct Victims {
    std::atomic<int> unwound{0};
    std::atomic<int> pastTheirWait{0};
    std::atomic<bool> hogRunning{false};
    s32 sema = 0;
    s32 hogGate = 0;
    IopRpcQueue queue{};
    IopRpcServer server{};
    u8 buffer[16] = {};
};

void sleepsForever(void *arg)
{
    Victims *v = static_cast<Victims *>(arg);
    Unwound guard{&v->unwound};
    iopDelayThread(FOREVER_USEC);
    v->pastTheirWait++;
}

void waitsOnSema(void *arg)
{
    Victims *v = static_cast<Victims *>(arg);
    Unwound guard{&v->unwound};
    iopWaitSema(v->sema);
    v->pastTheirWait++;
}

// Hands back the receive buffer unchanged as the reply.
void *noDispatch(int, void *buffer, int) { return buffer; }

// Ends up waiting inside the serve loop for calls that never come.
void servesForever(void *arg)
{
    Victims *v = static_cast<Victims *>(arg);
    Unwound guard{&v->unwound};
    iopRpcSetupQueue(&v->queue, iopGetThreadId());
    iopRpcRegisterServer(&v->server, 0x7e57dead, noDispatch, v->buffer, sizeof v->buffer, &v->queue);
    iopRpcServeLoop(&v->queue);
}

void exitsItself(void *arg)
{
    Victims *v = static_cast<Victims *>(arg);
    Unwound guard{&v->unwound};
    // The thread ends itself here, so its guard is the one unwind the test expects before
    // power-off.
    iopExitDeleteThread();
}

// Used both as the dormant thread that is never started and as the thread of priority 90 left
// ready behind the hog; neither may run.
void neverRuns(void *arg)
{
    Victims *v = static_cast<Victims *>(arg);
    v->pastTheirWait++;
}

// Keeps the core, passing transfer points only, while a lower priority
// thread stays ready behind it.
void hog(void *arg)
{
    Victims *v = static_cast<Victims *>(arg);
    Unwound guard{&v->unwound};
    // Priority 90 is lower than the hog's 60, so this thread stays ready and never gets the core.
    spawnIopThread(neverRuns, 90, v);
    v->hogRunning = true;
    for (;;)
        iopTransferPoint();
}

// Waits until the host thread signals hogGate, then spawns the hog.
void startsHogLater(void *arg)
{
    Victims *v = static_cast<Victims *>(arg);
    iopWaitSema(v->hogGate);
    spawnIopThread(hog, 60, arg);
}

// Five threads carry guards: the sleeper, the semaphore waiter, the server, the thread that exits
// itself, and the hog. startsHogLater and neverRuns carry none, so five unwinds in all are
// expected.
TEST(IopScheduler, PowerOffEndsEveryThreadAtItsWait)
{
    Victims v;
    {
        TestConsole console;
        ASSERT_TRUE(console.booted()) << console.error();
        ASSERT_TRUE(iopRunOnThread([&] {
            v.sema = iopCreateSema(0, 1);
            v.hogGate = iopCreateSema(0, 1);
            spawnIopThread(sleepsForever, 20, &v);
            spawnIopThread(waitsOnSema, 20, &v);
            spawnIopThread(servesForever, 20, &v);
            spawnIopThread(exitsItself, 20, &v);
            // Created but never started; power-off must cope with a thread that never ran.
            IopThreadParams dormant = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, neverRuns,
                                       THREAD_STACK, 20};
            iopCreateThread(&dormant);
            spawnIopThread(startsHogLater, 20, &v);
        }));
        EXPECT_EQ(v.unwound, 1) << "only the thread that exited should have ended yet";
        // Signalled from the test's host thread, not from an IOP thread.
        iopSignalSema(v.hogGate);
        // The hog is spinning at transfer points when the console's scope ends.
        ASSERT_TRUE(twk::test::pollUntil([&] { return v.hogRunning.load(); }));
    } // power-off
    EXPECT_EQ(v.unwound, 5) << "each ended thread unwinds its frames";
    // Any increment would mean a thread returned from its wait or that neverRuns ran.
    EXPECT_EQ(v.pastTheirWait, 0) << "no thread may go on past the wait it was ended at";

    // The console boots again in the same process.
    TestConsole again;
    // A new console boots in the same process after power-off.
    EXPECT_TRUE(again.booted()) << again.error();
}

TEST(IopScheduler, ConsolesBootAndPowerOffRepeatedly)
{
    for (int cycle = 0; cycle < 10; cycle++) {
        Victims v;
        // Ten cycles of boot and power-off in one process. While one console is booted, a second
        // bootConsole fails and reports an error.
        ASSERT_TRUE(bootConsole(testConsoleOptions(), nullptr)) << "cycle " << cycle;
        std::string error;
        EXPECT_FALSE(bootConsole(testConsoleOptions(), &error)) << "a second console booted";
        ASSERT_TRUE(iopRunOnThread([&] {
            v.sema = iopCreateSema(0, 1);
            spawnIopThread(sleepsForever, 20, &v);
            spawnIopThread(waitsOnSema, 30, &v);
        }));
        powerOffConsole();
        powerOffConsole(); // harmless when nothing is booted
        // Both sleeping threads unwound at power-off, in every cycle.
        EXPECT_EQ(v.unwound, 2) << "cycle " << cycle;
        EXPECT_FALSE(consoleBooted());
    }
}

} // namespace
} // namespace twk::test
