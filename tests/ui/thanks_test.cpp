// The thanks screen opened from the main menu's chord: the fake crash plays
// at the first opening of a run, not at the next, and again once SELECT and
// START re-arm it; the panel is left by a new press.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ee/ui/main_menu.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/pad.h"
#include "ee/ui/skin.h"
#include "ee/ui/thanks.h"
#include "platform/console/console.h"
#include "platform/console/pad.h"
#include "tests/ui/pad_console.h"

namespace {

using ThanksScreen = twk::test::PadConsoleTest;

constexpr std::uint64_t CRASH_MICROS = 12800000; // the fake crash's 12.8 s
constexpr u16 CHORD = PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2;
constexpr u16 REARM = CHORD | PAD_SELECT | PAD_START;

// Console time that a call takes.
template <typename F> std::uint64_t consoleMicros(F call)
{
    std::uint64_t start = twk::consoleClockMicros();
    call();
    return twk::consoleClockMicros() - start;
}

TEST_F(ThanksScreen, FakeCrashOncePerRunAndAgainWhenRearmed)
{
    loadSkin();
    ASSERT_EQ(eePadPortOpen(0, 0, padArea), 1);
    ASSERT_EQ(initializePad(0, 0), 1);
    crashJokeShown = 0;
    // The fake crash alone sets the ROM font's spacing: it shows that it ran.
    auto crashPlayed = [] {
        bool played = romFont->spacing == 0.35f;
        romFont->spacing = 0.0f;
        return played;
    };
    romFont->spacing = 0.0f;

    // CROSS went down after the main menu's last read: the panel fades in
    // and leaves at its first frame.
    twk::padHold(twk::PadSource::Script, PAD_CROSS);
    MenuState.prevButtons = 0;
    std::uint64_t first = consoleMicros(doThxMenu);
    EXPECT_EQ(crashJokeShown, 1);
    EXPECT_TRUE(crashPlayed());
    EXPECT_GT(first, CRASH_MICROS);

    MenuState.prevButtons = 0;
    doThxMenu();
    EXPECT_FALSE(crashPlayed());

    // The chord with SELECT and START held in the main menu: the crash again.
    // The chord stays held, so the panel waits for another button, pressed
    // once the panel reads the pad.
    twk::padHold(twk::PadSource::Script, REARM);
    readPad();
    ASSERT_EQ(MenuState.padValid, 1);
    MenuState.prevButtons = 0;
    MenuState.selectedPort = NO_PORT;
    std::uint64_t reads = twk::padReadCount();
    std::thread presser([reads] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (twk::padWaitForReads(reads + 1, deadline))
            twk::padHold(twk::PadSource::Script, REARM | PAD_SQUARE);
    });
    std::uint64_t rearmed = consoleMicros(handleMainMenu);
    presser.join();
    EXPECT_EQ(crashJokeShown, 1);
    EXPECT_TRUE(crashPlayed());
    EXPECT_GT(rearmed, CRASH_MICROS);
}

} // namespace
