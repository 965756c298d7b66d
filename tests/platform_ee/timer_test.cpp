// Tests of Timer 0 and its overflow interrupt: rate, delivery, hold, forced overflow.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/console/console.h"
#include "platform/console/ee_timer.h"
#include "platform/console/ee_timer_test.h"
#include "platform/ee/ee_timer.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace {

using namespace std::chrono_literals;
using twk::test::TestConsole;

constexpr std::uint64_t PERIOD = 0x10000;
constexpr u32 COUNT_BUS_256 = EE_TIMER_MODE_BUS_256 | EE_TIMER_MODE_COUNT;
constexpr u32 MODE_RUN = COUNT_BUS_256 | EE_TIMER_MODE_OVERFLOW_IRQ;
constexpr std::uint64_t MICROS_PER_SECOND = 1000000;

// Console ticks in a span of console microseconds, rounded down.
std::uint64_t ticksIn(std::uint64_t micros)
{
    return micros * twk::EE_TIMER0_TICKS_PER_SECOND / MICROS_PER_SECOND;
}

// Written by the interrupt handler, which runs on this (the EE) thread.
volatile s32 overflows;
volatile int handlerOffThread;
volatile int flagNotCleared;
// Console time at or after which the counter started from 0 (set by start):
// the k-th wrap comes k * PERIOD ticks later.
volatile std::uint64_t countingFrom;
pthread_t eeThread;

int countOverflow(int)
{
    s32 wrap = overflows + 1;
    overflows = wrap;
    if (!pthread_equal(pthread_self(), eeThread))
        handlerOffThread = 1;
    eeTimer0SetMode(eeTimer0Mode() | EE_TIMER_MODE_OVERFLOW_FLAG);
    bool flagSet = (eeTimer0Mode() & EE_TIMER_MODE_OVERFLOW_FLAG) != 0;
    // The write cleared the flag, unless the next wrap may have come since (a
    // loaded host can run this handler a period late).
    std::uint64_t ticks = ticksIn(twk::consoleClockMicros() - countingFrom) + 1;
    if (flagSet && ticks < static_cast<std::uint64_t>(wrap + 1) * PERIOD)
        flagNotCleared = 1;
    return -1;
}

void waitConsole(std::uint64_t micros)
{
    std::uint64_t end = twk::consoleClockMicros() + micros;
    while (twk::consoleClockMicros() < end)
        std::this_thread::sleep_for(50us);
}

// Waits until the handler has counted `count` overflows: how soon the host
// runs the timer thread is not ours.
bool waitOverflows(s32 count)
{
    return twk::test::pollUntil([count] { return overflows >= count; });
}

// The overflow count, then the counter, then the count again until both
// counts agree: ticks since the start.
std::uint64_t consistentTicks(u32 *counter = nullptr)
{
    s32 before;
    u32 value;
    do {
        before = overflows;
        value = eeTimer0Count();
    } while (before != overflows);
    if (counter)
        *counter = value;
    return static_cast<std::uint64_t>(before) * PERIOD + value;
}

// The counter first, then the overflow count: blind to an overflow in between.
std::uint64_t counterThenOverflows()
{
    u32 value = eeTimer0Count();
    return static_cast<std::uint64_t>(overflows) * PERIOD + value;
}

class TimerTest : public ::testing::Test {
protected:
    void boot(double clockSpeed)
    {
        twk::ConsoleOptions options = twk::test::testConsoleOptions();
        options.clockSpeed = clockSpeed;
        boot(options);
    }
    // On the stepped clock: console time moves only as the test moves it.
    void bootStepped() { boot(twk::test::steppedTestConsoleOptions()); }
    void boot(const twk::ConsoleOptions &options)
    {
        console = std::make_unique<TestConsole>(options);
        ASSERT_TRUE(console->booted()) << console->error();
        overflows = 0;
        handlerOffThread = 0;
        flagNotCleared = 0;
        eeThread = pthread_self();
    }

    // As the program starts its time base: stop, zero, handler, enable, run.
    void start(u32 mode = MODE_RUN)
    {
        eeTimer0SetMode(0);
        eeTimer0SetCount(0);
        handlerId = eeAddIntcHandler(EE_INTC_TIMER0, countOverflow, 0);
        ASSERT_GE(handlerId, 0);
        eeEnableIntc(EE_INTC_TIMER0);
        startedAt = twk::consoleClockMicros();
        countingFrom = startedAt;
        eeTimer0SetMode(mode);
        startedBy = twk::consoleClockMicros();
    }

    void TearDown() override { console.reset(); }

    std::unique_ptr<TestConsole> console;
    s32 handlerId = -1;
    // The counter started between these two console times.
    std::uint64_t startedAt = 0;
    std::uint64_t startedBy = 0;
};

TEST_F(TimerTest, CountsTheBusClockOver256WhenTheModeSaysSo)
{
    struct Case {
        const char *name;
        double clockSpeed;
        u32 mode;
        std::chrono::microseconds hostWait;
        bool counts;
    };
    const Case cases[] = {
        {.name = "bus / 256 at the console's speed", .clockSpeed = 1, .mode = COUNT_BUS_256,
         .hostWait = 20ms, .counts = true},
        {.name = "bus / 256, clock 100 times faster", .clockSpeed = 100, .mode = COUNT_BUS_256,
         .hostWait = 300us, .counts = true},
        {.name = "count bit off", .clockSpeed = 100, .mode = EE_TIMER_MODE_BUS_256,
         .hostWait = 300us, .counts = false},
        {.name = "another clock select", .clockSpeed = 100, .mode = EE_TIMER_MODE_COUNT | 1,
         .hostWait = 300us, .counts = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boot(c.clockSpeed);
        eeTimer0SetMode(0);
        eeTimer0SetCount(0x100);
        eeTimer0SetMode(c.mode);
        std::uint64_t a1 = twk::consoleClockMicros();
        u32 first = eeTimer0Count();
        std::uint64_t b1 = twk::consoleClockMicros();
        std::this_thread::sleep_for(c.hostWait);
        std::uint64_t a2 = twk::consoleClockMicros();
        u32 second = eeTimer0Count();
        std::uint64_t b2 = twk::consoleClockMicros();
        if (!c.counts) {
            EXPECT_EQ(first, 0x100u);
            EXPECT_EQ(second, 0x100u);
        } else {
            // The ticks between the two reads, known to within the time each
            // read took; the counter may have wrapped in between.
            std::uint64_t low = ticksIn(a2) - ticksIn(b1) - 1, high = ticksIn(b2) - ticksIn(a1) + 1;
            std::uint64_t counted = (second - first) & (PERIOD - 1);
            while (counted < low)
                counted += PERIOD;
            EXPECT_LE(counted, high)
                << "counted " << counted << " ticks, expected " << low << " to " << high;
        }
        console.reset();
    }
}

TEST_F(TimerTest, EveryWrapRunsTheHandlerOnTheEeThreadAndKeepsTimeExact)
{
    boot(100);
    start();
    ASSERT_TRUE(waitOverflows(8));

    // A reading that is not held at 0xFFFF (no interrupt owed) is exact.
    u32 counter;
    std::uint64_t a, b, ticks;
    do {
        a = twk::consoleClockMicros();
        ticks = consistentTicks(&counter);
        b = twk::consoleClockMicros();
    } while (counter == PERIOD - 1);

    std::uint64_t low = ticksIn(a - startedBy) - 1, high = ticksIn(b - startedAt) + 1;
    EXPECT_GE(ticks, low);
    EXPECT_LE(ticks, high);
    EXPECT_GE(overflows, 8);
    EXPECT_EQ(twk::eeTimerInterruptsDelivered(), static_cast<std::uint64_t>(overflows));
    EXPECT_EQ(handlerOffThread, 0);
    // The handler's write cleared the overflow flag.
    EXPECT_EQ(flagNotCleared, 0);
}

TEST_F(TimerTest, TheOverflowFlagIsSetByAWrapAndClearedByWritingIt)
{
    boot(1); // a wrap every 114 ms: none comes by itself during the test
    eeTimer0SetMode(COUNT_BUS_256);
    EXPECT_EQ(eeTimer0Mode() & EE_TIMER_MODE_OVERFLOW_FLAG, 0u);
    eeTimer0SetCount(0xFFF0);
    waitConsole(1000);
    EXPECT_NE(eeTimer0Mode() & EE_TIMER_MODE_OVERFLOW_FLAG, 0u);
    eeTimer0SetMode(eeTimer0Mode());
    EXPECT_EQ(eeTimer0Mode(), COUNT_BUS_256);
}

// On the stepped clock the test moves console time past three wraps at once:
// however late the host runs the timer's thread, exactly three are owed.
TEST_F(TimerTest, ACounterWhoseInterruptIsOwedReadsFFFFUntilDelivery)
{
    bootStepped();
    start();
    sigset_t timerSignal;
    sigemptyset(&timerSignal);
    sigaddset(&timerSignal, twk::eeTimerSignal());
    pthread_sigmask(SIG_BLOCK, &timerSignal, nullptr);
    // Restarted, the timer owes nothing from before.
    eeTimer0SetMode(0);
    eeTimer0SetCount(0xFFC0);
    eeTimer0SetMode(MODE_RUN);
    // 0x40 ticks to the first wrap, two periods to the third, then a few more.
    const std::uint64_t ticks = 0x40 + 2 * PERIOD + 0x100;
    twk::advanceConsoleClock((ticks * MICROS_PER_SECOND + twk::EE_TIMER0_TICKS_PER_SECOND - 1) /
                             twk::EE_TIMER0_TICKS_PER_SECOND);
    // Wait until the interrupt is sent and pending here.
    sigset_t pending;
    ASSERT_TRUE(twk::test::pollUntil([&] {
        sigpending(&pending);
        return sigismember(&pending, twk::eeTimerSignal()) == 1;
    }));
    EXPECT_EQ(eeTimer0Count(), PERIOD - 1);
    EXPECT_EQ(overflows, 0);

    // Unblocked, the signal delivers every wrap owed before anything else runs.
    pthread_sigmask(SIG_UNBLOCK, &timerSignal, nullptr);
    EXPECT_EQ(overflows, 3);
    EXPECT_EQ(eeTimer0Count(), 0x100u);
}

TEST_F(TimerTest, AnOverflowForcedBetweenTwoReadsIsCaughtByTheConsistentRead)
{
    struct Case {
        const char *name;
        std::uint64_t (*read)();
        std::uint64_t expected; // ticks, the clock standing almost still
    };
    const Case cases[] = {
        {.name = "overflows, counter, overflows again", .read = [] { return consistentTicks(); },
         .expected = PERIOD},
        // The overflow arrives right after the counter is sampled, so this
        // order reads one period too high: the hook does what it says.
        {.name = "counter, then overflows", .read = counterThenOverflows,
         .expected = PERIOD + 0xFF00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boot(0.01); // 0.006 ticks a host microsecond: only the forced wrap happens
        start();
        std::uint64_t setAt = twk::consoleClockMicros();
        eeTimer0SetCount(0xFF00);
        std::uint64_t before = consistentTicks();

        twk::eeTimerForceOverflowOnNextRead();
        std::uint64_t reading = c.read();
        EXPECT_EQ(overflows, 1) << "delivered while the read was in progress";
        std::uint64_t after = consistentTicks();
        // The few ticks the slowed clock made since the counter was set.
        std::uint64_t drift = ticksIn(twk::consoleClockMicros() - setAt) + 1;

        EXPECT_GE(before, 0xFF00u);
        EXPECT_LE(before, 0xFF00 + drift);
        EXPECT_GE(reading, c.expected);
        EXPECT_LE(reading, c.expected + drift) << "read " << reading << ", expected " << c.expected;
        EXPECT_GE(after, PERIOD);
        EXPECT_LE(after, PERIOD + drift);
        console.reset();
    }
}

TEST_F(TimerTest, RemovingTheHandlerOrDisablingTheCauseStopsDelivery)
{
    struct Case {
        const char *name;
        bool remove;
    };
    const Case cases[] = {
        {.name = "handler removed", .remove = true},
        {.name = "cause 9 disabled", .remove = false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boot(100);
        start();
        ASSERT_TRUE(waitOverflows(2));

        if (c.remove) {
            EXPECT_EQ(eeRemoveIntcHandler(EE_INTC_TIMER0, handlerId), 0);
            EXPECT_LT(eeRemoveIntcHandler(EE_INTC_TIMER0, handlerId), 0);
        } else {
            EXPECT_EQ(eeDisableIntc(EE_INTC_TIMER0), 1);
        }
        s32 stoppedAt = overflows;
        waitConsole(500000);
        EXPECT_EQ(overflows, stoppedAt);
        // The counter goes on, and nothing holds it any more.
        u32 first = eeTimer0Count();
        waitConsole(10000);
        EXPECT_NE(eeTimer0Count(), first);
        console.reset();
    }
}

TEST_F(TimerTest, PowerOffRestoresTheSignalAndTheConsoleBootsAgain)
{
    struct sigaction original {};
    sigaction(twk::eeTimerSignal(), nullptr, &original);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        boot(100);
        start();
        EXPECT_TRUE(waitOverflows(2));
        console.reset();
        struct sigaction now {};
        sigaction(twk::eeTimerSignal(), nullptr, &now);
        EXPECT_EQ(now.sa_handler, original.sa_handler);
    }
}

} // namespace
