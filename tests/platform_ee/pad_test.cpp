// The pad library over the console's pad: opening, the state through plugging, reads, the main mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/console/console.h"
#include "platform/console/pad.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_pad.h"
#include "tests/support/test_console.h"

namespace {

using twk::test::TestConsole;

// The pad settles within a few vertical blanks; far more is a pad that never does.
constexpr int SETTLE_VBLANKS_MAX = 100;
// Port 0 slot 0 is the only pair eePadPortOpen accepts here; port 1 and slot 1 are refused in the
// first test.
constexpr s32 PORT = 0;
constexpr s32 SLOT = 0;

// Aligned wrapper, so that &area passes the alignment check of eePadPortOpen.
struct alignas(EE_PAD_AREA_ALIGN) PadArea {
    u8 bytes[EE_PAD_AREA_SIZE];
};

class PadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(console.booted()) << console.error();
        ASSERT_TRUE(twk::test::startPadLibrary());
    }
    // Reads the state once a vertical blank until it is stable; the states
    // seen on the way.
    std::vector<s32> settle()
    {
        std::vector<s32> seen;
        // Only changes are recorded, so many reads of "looking" make one entry. The loop ends on
        // STABLE, which is kept as the last entry, or after SETTLE_VBLANKS_MAX reads. Console time
        // moves one vertical blank between reads because it moves only when the test moves it.
        for (int vblank = 0; vblank < SETTLE_VBLANKS_MAX; vblank++) {
            s32 state = eePadGetState(PORT, SLOT);
            if (seen.empty() || seen.back() != state)
                seen.push_back(state);
            if (state == EE_PAD_STATE_STABLE)
                break;
            twk::advanceConsoleClock(twk::VBLANK_MICROS);
        }
        return seen;
    }
    u16 readButtons()
    {
        EePadButtonStatus status;
        // Filled with 0xAA first, so a field eePadRead leaves unwritten shows up as wrong instead
        // of passing as zero.
        std::memset(&status, 0xAA, sizeof status);
        EXPECT_EQ(eePadRead(PORT, SLOT, &status), 1);
        EXPECT_EQ(status.ok, EE_PAD_RECORD_OK);
        EXPECT_EQ(status.mode, EE_PAD_ID_DIGITAL);
        u16 word;
        // Read again from the raw offset, to pin that the buttons field sits at
        // EE_PAD_BUTTON_WORD_OFFSET in the record.
        std::memcpy(&word, reinterpret_cast<const u8 *>(&status) + EE_PAD_BUTTON_WORD_OFFSET,
                    sizeof word);
        EXPECT_EQ(word, status.buttons);
        return word;
    }

    // Console time moves only when a test moves it: a state read right after a
    // plug is certain to find "looking".
    TestConsole console{twk::test::steppedTestConsoleOptions()};
    PadArea area{};
};

TEST_F(PadTest, OpeningWantsAnAlignedAreaOnPortZeroSlotZero)
{
    alignas(EE_PAD_AREA_ALIGN) static u8 raw[EE_PAD_AREA_SIZE + 1];
    EXPECT_EQ(eePadPortOpen(PORT, SLOT, raw + 1), 0) << "not aligned";
    EXPECT_EQ(eePadPortOpen(PORT, SLOT, nullptr), 0);
    EXPECT_EQ(eePadPortOpen(1, SLOT, &area), 0);
    EXPECT_EQ(eePadPortOpen(PORT, 1, &area), 0);
    EXPECT_EQ(eePadGetState(PORT, SLOT), EE_PAD_STATE_DISCONNECTED) << "not open";
    EXPECT_EQ(eePadPortOpen(PORT, SLOT, &area), 1);
    EXPECT_EQ(eePadPortOpen(PORT, SLOT, &area), 0) << "already open";

    eePadReset(); // unbinds and forgets the port
    EXPECT_EQ(eePadPortOpen(PORT, SLOT, &area), 0) << "not bound";
    ASSERT_EQ(eePadInit(0), 1);
    EXPECT_EQ(eePadPortOpen(PORT, SLOT, &area), 1);
}

TEST_F(PadTest, PlugAndUnplugPassThroughLooking)
{
    ASSERT_EQ(eePadPortOpen(PORT, SLOT, &area), 1);
    EXPECT_EQ(settle(), (std::vector<s32>{EE_PAD_STATE_LOOKING, EE_PAD_STATE_STABLE}))
        << "the pad present at boot is looked for first";

    twk::padUnplug();
    EXPECT_EQ(eePadGetState(PORT, SLOT), EE_PAD_STATE_DISCONNECTED);
    EePadButtonStatus status{};
    EXPECT_EQ(eePadRead(PORT, SLOT, &status), 0);

    twk::padPlug();
    // Right after a plug the state is "looking", and a read then gives no data.
    EXPECT_EQ(eePadRead(PORT, SLOT, &status), 0) << "no data while looking";
    EXPECT_EQ(settle(), (std::vector<s32>{EE_PAD_STATE_LOOKING, EE_PAD_STATE_STABLE}));

    EXPECT_EQ(eePadSetMainMode(PORT, SLOT, EE_PAD_MODE_DIGITAL, EE_PAD_MODE_UNLOCKED), 1);
    EXPECT_EQ(settle(), (std::vector<s32>{EE_PAD_STATE_BUSY, EE_PAD_STATE_STABLE}))
        << "a mode change settles";
}

TEST_F(PadTest, ReadsDeliverTheButtonWordThroughTheArea)
{
    ASSERT_EQ(eePadPortOpen(PORT, SLOT, &area), 1);
    settle();
    EXPECT_EQ(readButtons(), EE_PAD_BUTTONS_RELEASED);

    // Held masks from all sources are joined. CROSS from the keyboard and UP | CROSS from the
    // script read as CROSS | UP, inverted because the word is active low.
    twk::padHold(twk::PadSource::Keyboard, EE_PAD_CROSS);
    twk::padHold(twk::PadSource::Script, EE_PAD_UP | EE_PAD_CROSS);
    EXPECT_EQ(readButtons(), static_cast<u16>(~(EE_PAD_CROSS | EE_PAD_UP))) << "every source counts";
    EePadButtonStatus inArea;
    // The record also lands in the opened area, not only in the caller's status.
    std::memcpy(&inArea, area.bytes, sizeof inArea);
    EXPECT_EQ(inArea.buttons, static_cast<u16>(~(EE_PAD_CROSS | EE_PAD_UP)));

    twk::padHold(twk::PadSource::Script, 0);
    EXPECT_EQ(readButtons(), static_cast<u16>(~EE_PAD_CROSS));
    // One read for each readButtons call; the state queries in settle are not reads.
    EXPECT_EQ(twk::padReadCount(), 3u);
}

} // namespace
