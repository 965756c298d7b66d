// The pad rules as tables of frames: the buttons held in each frame, the
// input handler that examines it, and what the menu state holds afterwards.
// None of these frames opens a nested screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ee/engine/card_engine.h"
#include "ee/ui/card_menus.h"
#include "ee/ui/dialogs.h"
#include "ee/ui/main_menu.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/pad.h"
#include "ee/ui/progress.h"
#include "tests/support/test_console.h"

namespace {

const CardInfo NO_CARD = {};
const CardInfo PS2_8MB = {CARD_TYPE_PS2, 512, 16, 16384, 0x2b, {}};
const CardInfo PSX = {CARD_TYPE_PSX, 128, 128, 1024, 0, {}};

constexpr u32 NO_DATA = 0xffffffffu; // a frame in which the pad read delivered nothing

struct Frame {
    u32 held;         // buttons held, active high, or NO_DATA
    s32 (*handler)(void);
    s32 result;       // what the handler answers
};

struct State {
    s32 selectedPort;
    s32 selectedOperation;
    s32 quickFormat;
    s32 confirmChoice;
    s32 sizeChoice;
    s32 storageDevice;
    u32 prevButtons;
};

struct FrameCase {
    const char *name;
    CardInfo port0;
    CardInfo port1;
    State before;
    std::vector<Frame> frames;
    State after;
};

constexpr s32 STAY = SCREEN_STAY, BACK = SCREEN_BACK, UNWIND = SCREEN_UNWIND;

const FrameCase cases[] = {
    {"a held button acts once; released and pressed again it acts again", PS2_8MB, NO_CARD,
     {0, 0, 0, 1, 0, 0, 0},
     {{PAD_DOWN, handlePS2McMenu, STAY}, {PAD_DOWN, handlePS2McMenu, STAY},
      {0, handlePS2McMenu, STAY}, {PAD_DOWN, handlePS2McMenu, STAY}},
     {0, 2, 0, 1, 0, 0, PAD_DOWN}},
    {"DOWN four times comes back to the first item, UP from it goes to the last", PS2_8MB,
     NO_CARD, {0, 0, 0, 1, 0, 0, 0},
     {{PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
      {PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
      {PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
      {PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
      {PAD_UP, handlePS2McMenu, STAY}},
     {0, 3, 0, 1, 0, 0, PAD_UP}},
    {"TRIANGLE wins over CROSS", PS2_8MB, NO_CARD, {0, 0, 0, 1, 0, 0, 0},
     {{PAD_TRIANGLE | PAD_CROSS, handleMcMonitFormat, BACK}},
     {0, 0, 0, 1, 0, 0, PAD_TRIANGLE | PAD_CROSS}},
    {"a direction and CROSS in one frame: only the direction", PS2_8MB, NO_CARD,
     {0, 0, 0, 1, 0, 0, 0},
     {{PAD_RIGHT | PAD_CROSS, handleMcMonitFormat, STAY},
      {PAD_LEFT | PAD_RIGHT | PAD_CROSS, handlePS2McMenuFormat, STAY},
      {0, handlePS2McMenuImageWrite, STAY},
      {PAD_LEFT | PAD_CROSS, handlePS2McMenuImageWrite, STAY}},
     {0, 0, 0, 0, 4, 1, PAD_LEFT | PAD_CROSS}},
    {"LEFT and RIGHT together toggle once; size RIGHT wins and wraps", PS2_8MB, NO_CARD,
     {0, 0, 0, 1, 4, 0, 0},
     {{PAD_LEFT | PAD_RIGHT, handleMcMonitFormat, STAY}, {0, handleMcMonitFormat, STAY},
      {PAD_LEFT | PAD_RIGHT, handlePS2McMenuFormat, STAY}},
     {0, 0, 0, 0, 0, 0, PAD_LEFT | PAD_RIGHT}},
    {"LEFT on 8 MB shows 128 MB", PS2_8MB, NO_CARD, {0, 0, 0, 1, 0, 0, 0},
     {{PAD_LEFT, handlePS2McMenuUnFormat, STAY}}, {0, 0, 0, 1, 4, 0, PAD_LEFT}},
    {"quick/full switches only on the format item", PS2_8MB, NO_CARD, {0, 1, 0, 1, 0, 0, 0},
     {{PAD_LEFT, handlePS2McMenu, STAY}, {PAD_UP, handlePS2McMenu, STAY},
      {PAD_RIGHT, handlePS2McMenu, STAY}},
     {0, 0, 1, 1, 0, 0, PAD_RIGHT}},
    {"CROSS held across two screens acts once", PS2_8MB, NO_CARD, {0, 0, 0, 1, 2, 0, 0},
     {{PAD_CROSS, handleMcMonitFormat, BACK}, {PAD_CROSS, handlePS2McMenuFormat, STAY},
      {PAD_CROSS, handlePS2McMenuImageWrite, STAY}},
     {0, 0, 0, 1, 2, 0, PAD_CROSS}},
    {"a frame without pad data changes nothing, the card check still runs", PS2_8MB, NO_CARD,
     {0, 0, 0, 1, 0, 0, PAD_DOWN},
     {{NO_DATA, handlePS2McMenu, STAY}, {PAD_DOWN, handlePS2McMenu, STAY},
      {NO_DATA, handlePSXMcMenu, UNWIND}},
     {0, 0, 0, 1, 0, 0, PAD_DOWN}},
    {"a PS2 dialog unwinds when the port holds a PSX card", PSX, NO_CARD, {0, 0, 0, 1, 0, 0, 0},
     {{PAD_TRIANGLE, handleMcMonitUnFormat, UNWIND},
      {PAD_TRIANGLE, handlePS2McMenuImageRead, UNWIND},
      {PAD_LEFT, handlePsxMcMonitFormat, STAY}},
     {0, 0, 0, 0, 0, 0, PAD_LEFT}},
    {"device toggles and stays chosen across the dialogs", PSX, PS2_8MB, {0, 0, 0, 1, 0, 0, 0},
     {{PAD_RIGHT, handlePSXMcMenuImageRead, STAY}, {0, handlePSXMcMenuImageWrite, STAY},
      {PAD_LEFT, handlePSXMcMenuImageWrite, STAY}, {0, handlePSXMcMenuImageWrite, STAY},
      {PAD_LEFT, handlePSXMcMenuImageRead, STAY}},
     {0, 0, 0, 1, 0, 1, PAD_LEFT}},
    {"main menu: nothing selected without cards; LEFT does nothing", NO_CARD, NO_CARD,
     {-1, 0, 0, 1, 0, 0, 0}, {{PAD_LEFT, handleMainMenu, STAY}}, {-1, 0, 0, 1, 0, 0, PAD_LEFT}},
    {"main menu: port 0 first; LEFT and RIGHT switch once per press", PS2_8MB, PSX,
     {-1, 0, 0, 1, 0, 0, 0},
     {{NO_DATA, handleMainMenu, STAY}, {PAD_RIGHT, handleMainMenu, STAY},
      {PAD_RIGHT, handleMainMenu, STAY}, {0, handleMainMenu, STAY},
      {PAD_LEFT, handleMainMenu, STAY}, {0, handleMainMenu, STAY},
      {PAD_LEFT, handleMainMenu, STAY}},
     {1, 0, 0, 1, 0, 0, PAD_LEFT}},
    {"main menu: an empty other port keeps the selection", NO_CARD, PSX, {-1, 0, 0, 1, 0, 0, 0},
     {{PAD_RIGHT, handleMainMenu, STAY}}, {1, 0, 0, 1, 0, 0, PAD_RIGHT}},
};

void setState(const State &s)
{
    MenuState = MenuStateRecord{};
    MenuState.selectedPort = s.selectedPort;
    MenuState.selectedOperation = s.selectedOperation;
    MenuState.quickFormat = s.quickFormat;
    MenuState.confirmChoice = s.confirmChoice;
    MenuState.sizeChoice = s.sizeChoice;
    MenuState.cardSizeIndex = s.sizeChoice;
    MenuState.storageDevice = s.storageDevice;
    MenuState.prevButtons = s.prevButtons;
}

void setFrame(u32 held)
{
    MenuState.padValid = held == NO_DATA ? 0 : 1;
    padStatus.buttons = held == NO_DATA ? u16{EE_PAD_BUTTONS_RELEASED} : (u16)~held;
}

TEST(PadRules, FramesAndTheStateAfterThem)
{
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        cardTable[0] = c.port0;
        cardTable[1] = c.port1;
        setState(c.before);
        for (size_t i = 0; i < c.frames.size(); i++) {
            setFrame(c.frames[i].held);
            EXPECT_EQ(c.frames[i].handler(), c.frames[i].result) << "frame " << i;
        }
        EXPECT_EQ(MenuState.selectedPort, c.after.selectedPort);
        EXPECT_EQ(MenuState.selectedOperation, c.after.selectedOperation);
        EXPECT_EQ(MenuState.quickFormat, c.after.quickFormat);
        EXPECT_EQ(MenuState.confirmChoice, c.after.confirmChoice);
        EXPECT_EQ(MenuState.sizeChoice, c.after.sizeChoice);
        EXPECT_EQ(MenuState.storageDevice, c.after.storageDevice);
        EXPECT_EQ(MenuState.prevButtons, c.after.prevButtons);
    }
}

// While the operation runs the progress screen only asks for the status: the
// pad is not examined, so a button held since the confirmation counts as new
// once the result shows unless it was held in the frame that confirmed.
TEST(PadRules, ProgressScreenIgnoresThePadWhileTheOperationRuns)
{
    twk::test::TestConsole console; // the status query needs a console; none answers it
    ASSERT_TRUE(console.booted()) << console.error();
    MenuState = MenuStateRecord{};
    MenuState.prevButtons = PAD_CROSS;
    memset(&cardOpStatus, 0, sizeof(cardOpStatus));

    setFrame(PAD_CIRCLE);
    EXPECT_EQ(handleProgressBar(), SCREEN_STAY);
    EXPECT_EQ(MenuState.prevButtons, (u32)PAD_CROSS);

    cardOpStatus.finished = 1;
    setFrame(PAD_CROSS);
    EXPECT_EQ(handleProgressBar(), SCREEN_STAY); // CROSS held since the confirmation
    setFrame(NO_DATA);
    EXPECT_EQ(handleProgressBar(), SCREEN_STAY);
    setFrame(PAD_CROSS | PAD_CIRCLE);
    EXPECT_EQ(handleProgressBar(), SCREEN_BACK);
}

TEST(PadRules, ThanksPanelLeavesOnAnyNewPress)
{
    MenuState = MenuStateRecord{};
    MenuState.prevButtons = PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2;
    setFrame(PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2);
    EXPECT_EQ(noNewButtonPress(), 1);
    setFrame(NO_DATA);
    EXPECT_EQ(noNewButtonPress(), 1);
    setFrame(PAD_L1 | PAD_L2 | PAD_R1);
    EXPECT_EQ(noNewButtonPress(), 1);
    setFrame(PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2);
    EXPECT_EQ(noNewButtonPress(), 0);
}

TEST(CardSizeIndex, CapacityBoundaries)
{
    struct {
        u16 pageSize;
        u32 pages;
        s32 index;
    } sizes[] = {
        {512, 16384, 0}, {512, 16385, 1}, {512, 32768, 1}, {512, 32769, 2}, {512, 65536, 2},
        {512, 131072, 3}, {512, 131073, 4}, {512, 262144, 4}, {1024, 16384, 1}, {0, 1u << 30, 0},
        {128, 1024, 0},
    };
    for (const auto &s : sizes) {
        CardInfo card = {CARD_TYPE_PS2, s.pageSize, 16, s.pages, 0, {}};
        EXPECT_EQ(sizeIndexOfCard(&card), s.index) << s.pageSize << " x " << s.pages;
    }
}

} // namespace
