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

// All zeros, so its type field is 0.
const CardInfo NO_CARD = {};
// 512-byte pages times 16384 pages is 8 MiB, the lowest capacity that still maps to size index 0
// below.
const CardInfo PS2_8MB = {CARD_TYPE_PS2, 512, 16, 16384, 0x2b, {}};
// 128 times 1024 is 128 KiB.
const CardInfo PSX = {CARD_TYPE_PSX, 128, 128, 1024, 0, {}};

// All ones; setFrame turns it into padValid 0 with every button released.
constexpr u32 NO_DATA = 0xffffffffu; // a frame in which the pad read delivered nothing

struct Frame {
    // Active high in the table; setFrame inverts it into the pad's active-low form.
    u32 held;         // buttons held, active high, or NO_DATA
    s32 (*handler)(void);
    s32 result;       // what the handler answers
};

// The MenuState fields each case sets before its frames and compares after them; all default to 0.
struct State {
    s32 selectedPort = 0;
    s32 selectedOperation = 0;
    s32 quickFormat = 0;
    s32 confirmChoice = 0;
    s32 sizeChoice = 0;
    s32 storageDevice = 0;
    u32 prevButtons = 0;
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

// Cases run in order on the same globals; each one starts again from setState. First case traced:
// DOWN moves selectedOperation 0 to 1, DOWN still held changes nothing, release, DOWN again gives
// 2. Second: DOWN with releases goes 1, 2, 3, 0 (four items, wrapping), then UP from 0 gives 3. In
// "LEFT on 8 MB", LEFT from size 0 wraps to 4.
const FrameCase cases[] = {
    {.name = "a held button acts once; released and pressed again it acts again", .port0 = PS2_8MB,
     .port1 = NO_CARD, .before = {.confirmChoice = 1},
     .frames = {{PAD_DOWN, handlePS2McMenu, STAY}, {PAD_DOWN, handlePS2McMenu, STAY},
                {0, handlePS2McMenu, STAY}, {PAD_DOWN, handlePS2McMenu, STAY}},
     .after = {.selectedOperation = 2, .confirmChoice = 1, .prevButtons = PAD_DOWN}},
    {.name = "DOWN four times comes back to the first item, UP from it goes to the last",
     .port0 = PS2_8MB, .port1 = NO_CARD, .before = {.confirmChoice = 1},
     .frames = {{PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
                {PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
                {PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
                {PAD_DOWN, handlePS2McMenu, STAY}, {0, handlePS2McMenu, STAY},
                {PAD_UP, handlePS2McMenu, STAY}},
     .after = {.selectedOperation = 3, .confirmChoice = 1, .prevButtons = PAD_UP}},
    {.name = "TRIANGLE wins over CROSS", .port0 = PS2_8MB, .port1 = NO_CARD,
     .before = {.confirmChoice = 1},
     .frames = {{PAD_TRIANGLE | PAD_CROSS, handleMcMonitFormat, BACK}},
     .after = {.confirmChoice = 1, .prevButtons = PAD_TRIANGLE | PAD_CROSS}},
    {.name = "a direction and CROSS in one frame: only the direction", .port0 = PS2_8MB,
     .port1 = NO_CARD, .before = {.confirmChoice = 1},
     .frames = {{PAD_RIGHT | PAD_CROSS, handleMcMonitFormat, STAY},
                {PAD_LEFT | PAD_RIGHT | PAD_CROSS, handlePS2McMenuFormat, STAY},
                {0, handlePS2McMenuImageWrite, STAY},
                {PAD_LEFT | PAD_CROSS, handlePS2McMenuImageWrite, STAY}},
     .after = {.sizeChoice = 4, .storageDevice = 1, .prevButtons = PAD_LEFT | PAD_CROSS}},
    {.name = "LEFT and RIGHT together toggle once; size RIGHT wins and wraps", .port0 = PS2_8MB,
     .port1 = NO_CARD, .before = {.confirmChoice = 1, .sizeChoice = 4},
     .frames = {{PAD_LEFT | PAD_RIGHT, handleMcMonitFormat, STAY}, {0, handleMcMonitFormat, STAY},
                {PAD_LEFT | PAD_RIGHT, handlePS2McMenuFormat, STAY}},
     .after = {.prevButtons = PAD_LEFT | PAD_RIGHT}},
    {.name = "LEFT on 8 MB shows 128 MB", .port0 = PS2_8MB, .port1 = NO_CARD,
     .before = {.confirmChoice = 1}, .frames = {{PAD_LEFT, handlePS2McMenuUnFormat, STAY}},
     .after = {.confirmChoice = 1, .sizeChoice = 4, .prevButtons = PAD_LEFT}},
    {.name = "quick/full switches only on the format item", .port0 = PS2_8MB, .port1 = NO_CARD,
     .before = {.selectedOperation = 1, .confirmChoice = 1},
     .frames = {{PAD_LEFT, handlePS2McMenu, STAY}, {PAD_UP, handlePS2McMenu, STAY},
                {PAD_RIGHT, handlePS2McMenu, STAY}},
     .after = {.quickFormat = 1, .confirmChoice = 1, .prevButtons = PAD_RIGHT}},
    {.name = "CROSS held across two screens acts once", .port0 = PS2_8MB, .port1 = NO_CARD,
     .before = {.confirmChoice = 1, .sizeChoice = 2},
     .frames = {{PAD_CROSS, handleMcMonitFormat, BACK}, {PAD_CROSS, handlePS2McMenuFormat, STAY},
                {PAD_CROSS, handlePS2McMenuImageWrite, STAY}},
     .after = {.confirmChoice = 1, .sizeChoice = 2, .prevButtons = PAD_CROSS}},
    {.name = "a frame without pad data changes nothing, the card check still runs",
     .port0 = PS2_8MB, .port1 = NO_CARD, .before = {.confirmChoice = 1, .prevButtons = PAD_DOWN},
     .frames = {{NO_DATA, handlePS2McMenu, STAY}, {PAD_DOWN, handlePS2McMenu, STAY},
                {NO_DATA, handlePSXMcMenu, UNWIND}},
     .after = {.confirmChoice = 1, .prevButtons = PAD_DOWN}},
    {.name = "a PS2 dialog unwinds when the port holds a PSX card", .port0 = PSX, .port1 = NO_CARD,
     .before = {.confirmChoice = 1},
     .frames = {{PAD_TRIANGLE, handleMcMonitUnFormat, UNWIND},
                {PAD_TRIANGLE, handlePS2McMenuImageRead, UNWIND},
                {PAD_LEFT, handlePsxMcMonitFormat, STAY}},
     .after = {.prevButtons = PAD_LEFT}},
    {.name = "device toggles and stays chosen across the dialogs", .port0 = PSX, .port1 = PS2_8MB,
     .before = {.confirmChoice = 1},
     .frames = {{PAD_RIGHT, handlePSXMcMenuImageRead, STAY}, {0, handlePSXMcMenuImageWrite, STAY},
                {PAD_LEFT, handlePSXMcMenuImageWrite, STAY}, {0, handlePSXMcMenuImageWrite, STAY},
                {PAD_LEFT, handlePSXMcMenuImageRead, STAY}},
     .after = {.confirmChoice = 1, .storageDevice = 1, .prevButtons = PAD_LEFT}},
    {.name = "main menu: nothing selected without cards; LEFT does nothing", .port0 = NO_CARD,
     .port1 = NO_CARD, .before = {.selectedPort = -1, .confirmChoice = 1},
     .frames = {{PAD_LEFT, handleMainMenu, STAY}},
     .after = {.selectedPort = -1, .confirmChoice = 1, .prevButtons = PAD_LEFT}},
    {.name = "main menu: port 0 first; LEFT and RIGHT switch once per press", .port0 = PS2_8MB,
     .port1 = PSX, .before = {.selectedPort = -1, .confirmChoice = 1},
     .frames = {{NO_DATA, handleMainMenu, STAY}, {PAD_RIGHT, handleMainMenu, STAY},
                {PAD_RIGHT, handleMainMenu, STAY}, {0, handleMainMenu, STAY},
                {PAD_LEFT, handleMainMenu, STAY}, {0, handleMainMenu, STAY},
                {PAD_LEFT, handleMainMenu, STAY}},
     .after = {.selectedPort = 1, .confirmChoice = 1, .prevButtons = PAD_LEFT}},
    {.name = "main menu: an empty other port keeps the selection", .port0 = NO_CARD, .port1 = PSX,
     .before = {.selectedPort = -1, .confirmChoice = 1},
     .frames = {{PAD_RIGHT, handleMainMenu, STAY}},
     .after = {.selectedPort = 1, .confirmChoice = 1, .prevButtons = PAD_RIGHT}},
};

// The record is zeroed first, so every field State does not name is reset between cases.
void setState(const State &s)
{
    MenuState = MenuStateRecord{};
    MenuState.selectedPort = s.selectedPort;
    MenuState.selectedOperation = s.selectedOperation;
    MenuState.quickFormat = s.quickFormat;
    MenuState.confirmChoice = s.confirmChoice;
    MenuState.sizeChoice = s.sizeChoice;
    // cardSizeIndex is given the same value as sizeChoice.
    MenuState.cardSizeIndex = s.sizeChoice;
    MenuState.storageDevice = s.storageDevice;
    MenuState.prevButtons = s.prevButtons;
}

void setFrame(u32 held)
{
    // padValid tells the handlers whether this frame's buttons are to be read at all.
    MenuState.padValid = held == NO_DATA ? 0 : 1;
    // Active low: held PAD_DOWN gives every bit set except DOWN's, and 0 held gives all bits set.
    padStatus.buttons = held == NO_DATA ? u16{EE_PAD_BUTTONS_RELEASED} : (u16)~held;
}

TEST(PadRules, FramesAndTheStateAfterThem)
{
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The card table is written directly, so these handlers run with no console booted.
        cardTable[0] = c.port0;
        cardTable[1] = c.port1;
        setState(c.before);
        for (size_t i = 0; i < c.frames.size(); i++) {
            setFrame(c.frames[i].held);
            // Each handler reads MenuState and padStatus as the frame left them and may change
            // MenuState for the next frame.
            EXPECT_EQ(c.frames[i].handler(), c.frames[i].result) << "frame " << i;
        }
        // Only the fields State carries are compared; the handlers' other effects go unchecked.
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
    // As if CROSS was held in the frame that confirmed the operation.
    MenuState.prevButtons = PAD_CROSS;
    memset(&cardOpStatus, 0, sizeof(cardOpStatus));

    setFrame(PAD_CIRCLE);
    EXPECT_EQ(handleProgressBar(), SCREEN_STAY);
    // prevButtons is not updated while the operation runs, so CIRCLE is never recorded as held.
    EXPECT_EQ(MenuState.prevButtons, (u32)PAD_CROSS);

    cardOpStatus.finished = 1;
    setFrame(PAD_CROSS);
    // CROSS is already in prevButtons, so holding it is no new press and the result stays shown.
    EXPECT_EQ(handleProgressBar(), SCREEN_STAY); // CROSS held since the confirmation
    setFrame(NO_DATA);
    EXPECT_EQ(handleProgressBar(), SCREEN_STAY);
    setFrame(PAD_CROSS | PAD_CIRCLE);
    // CIRCLE is the only button not in prevButtons, a new press, so the screen goes back.
    EXPECT_EQ(handleProgressBar(), SCREEN_BACK);
}

TEST(PadRules, ThanksPanelLeavesOnAnyNewPress)
{
    MenuState = MenuStateRecord{};
    MenuState.prevButtons = PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2;
    setFrame(PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2);
    // The same four buttons as before: no new press, answer 1.
    EXPECT_EQ(noNewButtonPress(), 1);
    setFrame(NO_DATA);
    // A frame without data is not a press either.
    EXPECT_EQ(noNewButtonPress(), 1);
    setFrame(PAD_L1 | PAD_L2 | PAD_R1);
    // Releasing R2 is no press, but it drops R2 from what was held.
    EXPECT_EQ(noNewButtonPress(), 1);
    setFrame(PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2);
    // R2 pressed again is new because the previous frame had released it, so the answer is 0.
    EXPECT_EQ(noNewButtonPress(), 0);
}

TEST(CardSizeIndex, CapacityBoundaries)
{
    struct {
        u16 pageSize;
        u32 pages;
        s32 index;
    } sizes[] = {
        {.pageSize = 512, .pages = 16384, .index = 0},
        {.pageSize = 512, .pages = 16385, .index = 1},
        {.pageSize = 512, .pages = 32768, .index = 1},
        {.pageSize = 512, .pages = 32769, .index = 2},
        {.pageSize = 512, .pages = 65536, .index = 2},
        {.pageSize = 512, .pages = 131072, .index = 3},
        {.pageSize = 512, .pages = 131073, .index = 4},
        {.pageSize = 512, .pages = 262144, .index = 4},
        {.pageSize = 1024, .pages = 16384, .index = 1},
        {.pageSize = 0, .pages = 1u << 30, .index = 0},
        {.pageSize = 128, .pages = 1024, .index = 0},
    };
    // The index follows capacity, page size times pages: up to 8 MiB 0, up to 16 MiB 1, up to 32
    // MiB 2, up to 64 MiB 3, above that 4; 1024 times 16384 is 16 MiB, so 1, and page size 0 gives
    // capacity 0, so 0 whatever the page count.
    for (const auto &s : sizes) {
        // Only page size and page count vary; the other fields are fixed at 16, 0 and empty.
        CardInfo card = {CARD_TYPE_PS2, s.pageSize, 16, s.pages, 0, {}};
        EXPECT_EQ(sizeIndexOfCard(&card), s.index) << s.pageSize << " x " << s.pages;
    }
}

} // namespace
