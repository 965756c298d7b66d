// The progress rule every card operation publishes by, without a console
#include <gtest/gtest.h>

#include <cstdint>

#include "iop/op_frame.h"

namespace {

TEST(ProgressRule, PermilleOfTheItemsDoneWithoutWrapping)
{
    struct Case {
        uint32_t index, count, progress;
    };
    const Case cases[] = {
        {.index = 0, .count = 1024, .progress = 0},
        {.index = 1023, .count = 1024, .progress = 999},
        {.index = 0, .count = 0, .progress = 0},
        // index * 1000 passes 32 bits from item 4,294,968 on.
        {.index = 4294967, .count = 4294968, .progress = 999},
        {.index = 4294968, .count = 4294969, .progress = 999},
        {.index = 4294967294u, .count = 4294967295u, .progress = 999},
        {.index = 2147483648u, .count = 4294967295u, .progress = 500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.progress, progressOf(c.index, c.count)) << c.index << " of " << c.count;
}

} // namespace
