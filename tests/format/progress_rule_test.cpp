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
        {0, 1024, 0},
        {1023, 1024, 999},
        {0, 0, 0},
        // index * 1000 passes 32 bits from item 4,294,968 on.
        {4294967, 4294968, 999},
        {4294968, 4294969, 999},
        {4294967294u, 4294967295u, 999},
        {2147483648u, 4294967295u, 500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.progress, progressOf(c.index, c.count)) << c.index << " of " << c.count;
}

} // namespace
