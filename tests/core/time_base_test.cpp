// The time base: its arithmetic, and readings of a running Timer 0 with its
// overflow interrupts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "core_fixture.h"
#include "ee/core/time_base.h"
#include "platform/console/console.h"
#include "platform/console/ee_timer_test.h"
#include "platform/ee/ee_timer.h"
#include "tests/support/files.h"

namespace {

const std::uint32_t TICKS_PER_SECOND = 576000;
const std::uint32_t UNITS_PER_OVERFLOW = 11377; // 65535 ticks of 1.7361 us

TEST(TimeUnits, CounterAndOverflowsInTenMicrosecondUnits)
{
    const struct {
        std::uint32_t counter;
        std::int32_t overflows;
        std::uint32_t units;
    } cases[] = {
        {.counter = 0, .overflows = 0, .units = 0},
        {.counter = 5, .overflows = 0, .units = 0},     // 8.7 us
        {.counter = 6, .overflows = 0, .units = 1},     // 10.4 us
        {.counter = 576, .overflows = 0, .units = 100}, // 1 ms
        {.counter = 65535, .overflows = 0, .units = UNITS_PER_OVERFLOW},
        {.counter = 0, .overflows = 1, .units = UNITS_PER_OVERFLOW},
        {.counter = TICKS_PER_SECOND - 8 * 65535, .overflows = 8, .units = 100000}, // 1 s
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "counter " << c.counter << " overflows " << c.overflows);
        EXPECT_NEAR(double(timeUnits(c.counter, c.overflows)), double(c.units), 1.0);
    }
}

// Callers subtract readings modulo 2^32: one overflow later must read about one
// overflow period later, also where the count crosses 2^31 and wraps at 2^32.
TEST(TimeUnits, DifferencesHoldAcrossTheTopBits)
{
    const std::int32_t crossings[] = {188752, 188753, 377505, 377506, 377507, 600000};
    for (std::int32_t overflows : crossings) {
        SCOPED_TRACE(overflows);
        std::uint32_t before = timeUnits(65000, overflows - 1);
        std::uint32_t after = timeUnits(65000, overflows);
        // Single precision this far out is coarse (steps of hundreds of units),
        // but far from the 2^31 or 2^32 that a bad conversion would add.
        EXPECT_NEAR(double(std::uint32_t(after - before)), double(UNITS_PER_OVERFLOW), 1024.0);
    }
}

// Console time in time-base units.
double consoleUnits()
{
    return double(twk::consoleClockMicros()) / 10.0;
}

class TimeBaseTest : public twk_test::CoreTest {};

TEST_F(TimeBaseTest, ReadingsFollowConsoleTime)
{
    double startedBefore = consoleUnits();
    initTimer();
    double startedAfter = consoleUnits();
    u32 first = timerNow();
    EXPECT_LE(first, consoleUnits() - startedBefore + 1);

    // Two seconds of console time (20 ms here), bracketed by the console clock.
    double secondBefore = startedAfter + 200000;
    while (consoleUnits() < secondBefore) {
    }
    u32 second = timerNow();
    double secondAfter = consoleUnits();
    // Each overflow counts one tick less than the counter's period.
    const double slow = 65535.0 / 65536.0;
    EXPECT_GE(double(second), (secondBefore - startedAfter) * slow - 2);
    EXPECT_LE(double(second), (secondAfter - startedBefore) + 2);
    EXPECT_GT(timerOverflows, 15);
}

// An overflow delivered between the read of the counter and the second read of
// the overflow count: the reading must belong to one overflow period.
TEST_F(TimeBaseTest, OverflowBetweenTheReads)
{
    // A slow clock, so that no real wrap can come between the forced one and
    // the reads, even for a counter set just below it.
    options.clockSpeed = 0.001;
    TearDown();
    SetUp();
    initTimer();
    const u32 samples[] = {0x0010, 0x8000, 0xFFF0};
    for (u32 sample : samples) {
        SCOPED_TRACE(sample);
        s32 overflows = timerOverflows;
        std::uint64_t delivered = twk::eeTimerInterruptsDelivered();
        eeTimer0SetCount(sample);
        twk::eeTimerForceOverflowOnNextRead();
        u32 reading = timerNow();
        u32 later = timerNow();
        EXPECT_EQ(twk::eeTimerInterruptsDelivered(), delivered + 1);
        EXPECT_EQ(timerOverflows, overflows + 1);
        // The counter restarted from 0 one overflow later.
        u32 wrapped = timeUnits(0, overflows + 1);
        EXPECT_GE(reading, wrapped);
        EXPECT_LT(reading - wrapped, 1000u) << "one overflow period off";
        EXPECT_LE(reading, later);
    }
}

// Under a fast clock (an overflow every 0.1 ms of host time) readings taken
// back to back never go backwards: a counter paired with the overflow count
// of another period would read a period too high, then drop back.
TEST_F(TimeBaseTest, ReadingsNeverGoBackUnderManyOverflows)
{
    options.clockSpeed = 1000.0;
    TearDown();
    SetUp();
    initTimer();
    u32 previous = timerNow();
    int backwards = 0;
    auto deadline = std::chrono::steady_clock::now() + twk::test::POLL_LIMIT;
    while (timerOverflows < 300 && std::chrono::steady_clock::now() < deadline) {
        u32 now = timerNow();
        backwards += now - previous > 0x80000000u;
        previous = now;
    }
    ASSERT_GE(timerOverflows, 300);
    EXPECT_EQ(backwards, 0);
}

// Overflows forced on a slow clock, where no real one comes: how many the
// handlers count and whether the second start restarts from 0 do not depend
// on how fast the host runs the test.
TEST_F(TimeBaseTest, SecondInitRemovesTheFirstHandlerAndRestarts)
{
    options.clockSpeed = 0.001;
    TearDown();
    SetUp();
    initTimer();
    s32 firstHandler = timerHandlerId;
    EXPECT_GE(firstHandler, 0);
    for (int i = 0; i < 3; i++) {
        twk::eeTimerForceOverflowOnNextRead();
        eeTimer0Count();
    }
    ASSERT_EQ(timerOverflows, 3);
    initTimer();
    EXPECT_GE(timerHandlerId, 0);
    EXPECT_LT(timerNow(), UNITS_PER_OVERFLOW);

    // Only the new handler counts: one interrupt, one overflow.
    s32 overflows = timerOverflows;
    std::uint64_t delivered = twk::eeTimerInterruptsDelivered();
    twk::eeTimerForceOverflowOnNextRead();
    eeTimer0Count();
    EXPECT_EQ(twk::eeTimerInterruptsDelivered(), delivered + 1);
    EXPECT_EQ(timerOverflows, overflows + 1);
}

} // namespace
