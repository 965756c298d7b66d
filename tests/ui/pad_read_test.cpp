// The per-frame pad read over the console's pad: start-up, frames without
// data while the pad is out or still being looked for, and data again once
// it is stable, every frame going on to draw.
#include <gtest/gtest.h>

#include <string>

#include "ee/ui/menu_state.h"
#include "ee/ui/pad.h"
#include "platform/console/pad.h"
#include "platform/ee/ee_graphics.h"
#include "tests/ui/pad_console.h"

namespace {

// Stepped clock: the pad's vertical blanks of looking pass with the frames,
// not with the host's time, so a loaded host cannot skip them.
class PadRead : public twk::test::PadConsoleTest {
protected:
    PadRead() : PadConsoleTest(twk::test::steppedTestConsoleOptions()) {}
};

// Pad data with these buttons held, as frame() shows it.
std::string held(u32 buttons)
{
    return std::string("+").append(std::to_string(buttons));
}

// One frame: the pad read, then the vertical blank. "-": no pad data, else
// "+" and the mask of the buttons held, in decimal.
std::string frame()
{
    readPad();
    std::string seen = MenuState.padValid ? held(padButtonsHeld()) : "-";
    gkSyncFlip(gsGlobal);
    return seen;
}

// Frames until the pad delivers data (at most limit): how many went without.
int framesWithoutData(int limit)
{
    for (int n = 0; n < limit; n++) {
        if (frame() != "-")
            return n;
    }
    return limit;
}

TEST_F(PadRead, UnpluggedAndPluggedAgain)
{
    ASSERT_EQ(eePadPortOpen(0, 0, padArea), 1);
    MenuState.prevButtons = PAD_CROSS;
    EXPECT_EQ(initializePad(0, 0), 1);
    EXPECT_EQ(MenuState.prevButtons, 0u);

    // The pad settles within a few frames of the start-up.
    EXPECT_LT(framesWithoutData(20), 20);
    twk::padHold(twk::PadSource::Script, PAD_CROSS);
    EXPECT_EQ(frame(), held(PAD_CROSS));

    twk::padUnplug();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(frame(), "-") << i;

    // Looked for during a few vertical blanks, then read again.
    twk::padPlug();
    int without = framesWithoutData(20);
    EXPECT_GE(without, 1);
    EXPECT_LT(without, 20);
    EXPECT_EQ(frame(), held(PAD_CROSS));
    twk::padHold(twk::PadSource::Script, 0);
    EXPECT_EQ(frame(), "+0");
}

TEST_F(PadRead, NoPadGivesFramesWithoutData)
{
    twk::padUnplug();
    ASSERT_EQ(eePadPortOpen(0, 0, padArea), 1);
    EXPECT_EQ(initializePad(0, 0), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(frame(), "-") << i;
}

} // namespace
