// Test fixture for the menus' pad reads: a booted console with the pad library started, the timer and the menus' video set up.
#pragma once

#include <gtest/gtest.h>

#include "common/types.h"
#include "ee/core/time_base.h"
#include "ee/core/video.h"
#include "platform/ee/ee_pad.h"
#include "tests/support/test_console.h"

namespace twk::test {

class PadConsoleTest : public ::testing::Test {
protected:
    explicit PadConsoleTest(const ConsoleOptions &options = testConsoleOptions())
        : console(options)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(console.booted()) << console.error();
        ASSERT_TRUE(startPadLibrary());
        initTimer();
        initVideo(EDITION_GUI);
    }

    TestConsole console;
    // The pad's data area, opened on a port by the test.
    alignas(EE_PAD_AREA_ALIGN) static inline u8 padArea[EE_PAD_AREA_SIZE];
};

} // namespace twk::test
