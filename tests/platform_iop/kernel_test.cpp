// The IOP kernel's services: semaphores, thread creation, system memory and
// the resident-library registry.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "platform/ee/ee_iop.h"
#include "platform/iop/iop_kernel.h"
#include "platform/iop/iop_library.h"
#include "tests/support/test_console.h"

namespace twk::test {
namespace {

constexpr u32 KIB = 1024;
// 1792 KiB is 1835008 bytes: the 2097152 bytes the IOP holds in all, as the refusal message below
// reports, less 256 KiB; these tests take this exact figure as the single free block at boot.
constexpr u32 FREE_AT_BOOT = 1792 * KIB; // 2 MiB less the resident modules

// An entry that returns at once, used only where a thread needs a valid entry.
void idle(void *) {}

// Each waiter appends its name to the shared log once it passes the sema gate, then signals done
// so the main thread knows the append has finished.
struct Waiter {
    std::string *log;
    const char *name;
    s32 sema;
    s32 done;
};

void waitThenLog(void *arg)
{
    Waiter *w = static_cast<Waiter *>(arg);
    iopWaitSema(w->sema);
    *w->log += w->name;
    iopSignalSema(w->done);
}

TEST(IopKernel, SemaphoresCountAndWakeTheLongestWaiter)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    std::string log;
    // The lambda runs on an IOP thread, where the semaphore calls are made; an ASSERT inside it
    // returns only from the lambda.
    ASSERT_TRUE(iopRunOnThread([&] {
        // Counting, limits and unknown ids.
        s32 sema = iopCreateSema(2, 3);
        ASSERT_GT(sema, 0);
        EXPECT_EQ(iopWaitSema(sema), 0);
        EXPECT_EQ(iopWaitSema(sema), 0); // count 0 now, still without blocking
        EXPECT_EQ(iopSignalSema(sema), 0);
        EXPECT_EQ(iopSignalSema(sema), 0);
        EXPECT_EQ(iopSignalSema(sema), 0);
        EXPECT_LT(iopSignalSema(sema), 0) << "a count past its maximum";
        // sema + 100 is taken to be an id that was never created.
        EXPECT_LT(iopWaitSema(sema + 100), 0);
        EXPECT_LT(iopSignalSema(sema + 100), 0);
        EXPECT_LT(iopCreateSema(2, 1), 0);
        EXPECT_LT(iopCreateSema(-1, 1), 0);
        EXPECT_LT(iopCreateSema(0, 0), 0);

        // Waiters wake in arrival order, whatever their priority.
        s32 gate = iopCreateSema(0, 1);
        s32 done = iopCreateSema(0, 3);
        Waiter first = {&log, "first ", gate, done}, second = {&log, "second ", gate, done},
               third = {&log, "third ", gate, done};
        // The priorities are 30, 10 and 20; waking by priority in either direction would give
        // second, third, first or first, third, second, never the arrival order.
        for (auto [waiter, priority] : {std::pair{&first, 30}, {&second, 10}, {&third, 20}}) {
            spawnIopThread(waitThenLog, priority, waiter);
            // Without the delay a thread might not reach its wait before the next one is spawned,
            // and the arrival order would not be fixed.
            iopDelayThread(1000); // it waits before the next one comes
        }
        // Each round signals once and then waits for done, so the woken waiter has appended its
        // name before the next signal; three rounds serve the three waiters.
        for (int i = 0; i < 3; i++) {
            iopSignalSema(gate);
            iopWaitSema(done);
        }
    }));
    EXPECT_EQ(log, "first second third ");
}

TEST(IopKernel, ThreadCreationFailsWhenRefusedOrExhausted)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    // Called from the test's own thread rather than an IOP thread, so it returns a negative value.
    EXPECT_LT(iopGetThreadId(), 0) << "the EE is not an IOP thread";
    // As used here, the first two thread creations are refused and the third goes through.
    injectFault(FaultKind::ThreadCreation, 1, 2);
    ASSERT_TRUE(iopRunOnThread([&] {
        IopThreadParams params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, idle, THREAD_STACK,
                                  20};
        EXPECT_GT(iopGetThreadId(), 0);
        EXPECT_LT(iopCreateThread(&params), 0) << "first refusal";
        EXPECT_LT(iopCreateThread(&params), 0) << "second refusal";
        s32 id = iopCreateThread(&params);
        ASSERT_GT(id, 0);
        EXPECT_EQ(iopStartThread(id, nullptr), 0);
        // A thread can be started only once, and an id that was never created cannot be started.
        EXPECT_LT(iopStartThread(id, nullptr), 0) << "started twice";
        EXPECT_LT(iopStartThread(id + 1000, nullptr), 0) << "unknown thread";

        struct Bad {
            const char *what;
            IopThreadParams params;
        } bad[] = {
            {.what = "no entry",
             .params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, nullptr, THREAD_STACK, 20}},
            {.what = "priority 0",
             .params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, idle, THREAD_STACK, 0}},
            {.what = "priority 128",
             .params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, idle, THREAD_STACK, 128}},
        };
        for (const Bad &b : bad)
            EXPECT_LT(iopCreateThread(&b.params), 0) << b.what;
        EXPECT_LT(iopCreateThread(nullptr), 0);

        // Dormant threads count until the kernel is out of them.
        int created = 0;
        // Threads are created and never started until the kernel refuses one; the 10000 cap ends
        // the loop if it never does, and the next expectation then reports that.
        while (iopCreateThread(&params) > 0 && created < 10000)
            created++;
        EXPECT_GT(created, 16);
        EXPECT_LT(created, 10000) << "thread creation never runs out";
    }));
}

TEST(IopKernel, SystemMemoryPlacesBlocksByAddress)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();

    // Everything free at boot is one block, and not a byte more.
    EXPECT_EQ(iopAllocSysMemory(IOP_ALLOC_FIRST, FREE_AT_BOOT + 1, nullptr), nullptr);
    void *all = iopAllocSysMemory(IOP_ALLOC_FIRST, FREE_AT_BOOT, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(iopAllocSysMemory(IOP_ALLOC_FIRST, 1, nullptr), nullptr);
    EXPECT_EQ(iopFreeSysMemory(all), 0);

    // Lowest address first: a freed gap is reused, and free bytes split over
    // two gaps do not make one block.
    void *a = iopAllocSysMemory(IOP_ALLOC_FIRST, 1024 * KIB, nullptr);
    void *b = iopAllocSysMemory(IOP_ALLOC_FIRST, 512 * KIB, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(iopFreeSysMemory(a), 0);
    void *c = iopAllocSysMemory(IOP_ALLOC_FIRST, 768 * KIB, nullptr);
    ASSERT_NE(c, nullptr) << "the freed gap at the bottom fits";
    // The console text is cleared so that only the refusal's line is compared.
    clearConsoleText();
    EXPECT_EQ(iopAllocSysMemory(IOP_ALLOC_FIRST, 512 * KIB, nullptr), nullptr)
        << "256 KiB below and 256 KiB above are not one 512 KiB block";
    EXPECT_EQ(iopConsoleText(),
              "console: sysmem: no block of 524288 bytes: 524288 bytes free, in no gap of 524288\n");
    // IOP_ALLOC_LAST is an accepted strategy, and 256 KiB fits either gap.
    void *d = iopAllocSysMemory(IOP_ALLOC_LAST, 256 * KIB, nullptr);
    EXPECT_NE(d, nullptr);

    // Blocks are zero-filled, also when the memory was used before.
    for (void *block : {b, c, d})
        EXPECT_EQ(iopFreeSysMemory(block), 0);
    // This block lies in memory that earlier blocks held, and it must still read as all zeros.
    auto *bytes = static_cast<u8 *>(iopAllocSysMemory(IOP_ALLOC_FIRST, 4096, nullptr));
    ASSERT_NE(bytes, nullptr);
    std::vector<u8> zero(4096, 0);
    EXPECT_TRUE(bytesEqual(zero.data(), bytes, zero.size()));

    // Only the kernel's own blocks can be freed, once.
    EXPECT_EQ(iopFreeSysMemory(bytes), 0);
    // A second free of the same block fails, and so does freeing an address the kernel never gave
    // out.
    EXPECT_LT(iopFreeSysMemory(bytes), 0);
    int local = 0;
    EXPECT_LT(iopFreeSysMemory(&local), 0);
}

TEST(IopKernel, TestsCanShrinkMemoryAndFailAllocations)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();

    // The first two allocations fail; the third, freed again, leaves nothing held before the limit
    // is set.
    injectFault(FaultKind::Allocation, 1, 2);
    EXPECT_EQ(iopAllocSysMemory(IOP_ALLOC_FIRST, 16, nullptr), nullptr);
    EXPECT_EQ(iopAllocSysMemory(IOP_ALLOC_FIRST, 16, nullptr), nullptr);
    void *third = iopAllocSysMemory(IOP_ALLOC_FIRST, 16, nullptr);
    EXPECT_NE(third, nullptr) << "only two allocations were to fail";
    iopFreeSysMemory(third);

    // With 40 KiB free, taking 32 leaves 8, so 16 is refused; once the 32 KiB block is freed, all
    // 40 fit again.
    iopSetFreeMemory(40 * KIB);
    void *block = iopAllocSysMemory(IOP_ALLOC_FIRST, 32 * KIB, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(iopAllocSysMemory(IOP_ALLOC_FIRST, 16 * KIB, nullptr), nullptr);
    EXPECT_EQ(iopFreeSysMemory(block), 0);
    EXPECT_NE(iopAllocSysMemory(IOP_ALLOC_FIRST, 40 * KIB, nullptr), nullptr)
        << "a freed block is free again";

    // A reset gives the IOP all its memory back; blocks still held are
    // released without a leak.
    eeIopReset("rom0:UDNL rom0:EELOADCNF", 0);
    EXPECT_NE(iopAllocSysMemory(IOP_ALLOC_FIRST, FREE_AT_BOOT, nullptr), nullptr);
}

// A block the kernel cannot give says why, in one line on the IOP console.
TEST(IopKernel, AnAllocationRefusedSaysWhy)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();

    // Defaults let each case name only the fields it changes.
    struct Case {
        const char *name;
        bool fault = false;     // a test fails the allocation
        u32 freeBytes = FREE_AT_BOOT;
        s32 strategy = IOP_ALLOC_FIRST;
        u32 size;
        const char *line;
    };
    // Worked numbers: 2048 KiB + 1 is 2097153 bytes, one over the 2097152 the IOP holds; with 1023
    // bytes free, a 1000-byte request rounds up to a 1024-byte block and is refused for that, and
    // the message prints the strategy's number.
    const Case cases[] = {
        {.name = "a test fails it", .fault = true, .size = 16,
         .line = "console: sysmem: no block of 16 bytes: a test made the allocation fail\n"},
        {.name = "a placement not offered", .strategy = IOP_ALLOC_ADDR, .size = 16,
         .line = "console: sysmem: no block of 16 bytes: placement 2 is not offered\n"},
        {.name = "more than the IOP holds", .size = 2048 * KIB + 1,
         .line = "console: sysmem: no block of 2097153 bytes: the IOP has 2097152 bytes in all\n"},
        {.name = "more than is free", .freeBytes = 1023, .size = 1024,
         .line = "console: sysmem: no block of 1024 bytes: 1023 bytes free\n"},
        {.name = "more than is free in whole units", .freeBytes = 1023, .size = 1000,
         .line = "console: sysmem: no block of 1000 bytes: 1023 bytes free, the block takes 1024\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearConsoleText();
        iopSetFreeMemory(c.freeBytes);
        // The fault is injected once, and the faults are cleared after every case so none reaches
        // the next.
        if (c.fault)
            injectFault(FaultKind::Allocation, 1);
        EXPECT_EQ(iopAllocSysMemory(c.strategy, c.size, nullptr), nullptr);
        EXPECT_EQ(iopConsoleText(), c.line);
        clearFaults();
    }
}

// Three distinct functions whose addresses show which table came back.
void routineA() {}
void routineB() {}
void routineC() {}

TEST(IopLibraries, LookupMatchesNameMajorVersionAndNewerMinor)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    // Two routines are registered for mcman at version 0x0203; eightchr fills all eight name
    // bytes.
    iopRegisterLibrary("mcman", 0x0203, {routineA, routineB});
    iopRegisterLibrary("eightchr", 0x0101, {routineC});

    struct Case {
        const char *name; // up to 8 characters, copied without a terminator
        u16 version;
        IopRoutine first; // nullptr: no table
    } cases[] = {
        {.name = "mcman", .version = 0x0203, .first = routineA},
        {.name = "mcman", .version = 0x0200, .first = routineA},
        {.name = "mcman", .version = 0x0204, .first = nullptr},
        {.name = "mcman", .version = 0x0103, .first = nullptr},
        {.name = "mcman", .version = 0x0303, .first = nullptr},
        {.name = "mcma", .version = 0x0200, .first = nullptr},
        {.name = "mcmanx", .version = 0x0200, .first = nullptr},
        {.name = "MCMAN", .version = 0x0200, .first = nullptr},
        {.name = "eightchr", .version = 0x0101, .first = routineC},
        {.name = "eightch", .version = 0x0101, .first = nullptr},
        {.name = "", .version = 0x0101, .first = nullptr},
    };
    for (const Case &c : cases) {
        IopLibraryDescriptor descriptor = {};
        descriptor.version = c.version;
        // The descriptor starts zeroed, so shorter names are zero-padded, while an eight-character
        // name fills the field with no terminator.
        for (size_t i = 0; i < sizeof descriptor.name && c.name[i]; i++)
            descriptor.name[i] = c.name[i];
        IopRoutine *table = iopFindLibraryEntries(&descriptor);
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
        if (!c.first) {
            EXPECT_EQ(table, nullptr);
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table[0], c.first);
    }

    IopLibraryDescriptor mcman = {};
    mcman.version = 0x0200;
    // copy_n writes the five letters with no terminator; the zeroed descriptor pads the rest.
    std::copy_n("mcman", 5, mcman.name);
    IopRoutine *table = iopFindLibraryEntries(&mcman);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[1], routineB);
    // After the two registered routines the table holds a null entry.
    EXPECT_EQ(table[2], nullptr) << "a table ends with an empty entry";

    // The same descriptor that found the table before the reset finds nothing afterwards.
    eeIopReset("rom0:UDNL rom0:EELOADCNF", 0);
    EXPECT_EQ(iopFindLibraryEntries(&mcman), nullptr) << "a reset forgets the libraries";
}

} // namespace
} // namespace twk::test
