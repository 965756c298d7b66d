// A card pulled while two dialogs are open: every screen leaves at once for
// the main menu, and not one fade frame is drawn on the way, checked on every
// frame the display shows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ee/core/startup.h"
#include "ee/core/time_base.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/main_menu.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/pad.h"
#include "ee/ui/skin.h"
#include "platform/console/cards.h"
#include "platform/console/display.h"
#include "platform/console/pad_script.h"
#include "platform/console/power.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace {

alignas(EE_PAD_AREA_ALIGN) u8 padArea[EE_PAD_AREA_SIZE];
constexpr std::uint32_t PAGES_8MB = 16384;

// Into the confirmation of a PS2 format (card menu, size dialog,
// confirmation), past its fade-in, then the card pulled. The card menu
// opens on the test's own CROSS, which it still counts as held: a press of
// a button the menu ignores (read only once its fade-in is over, however
// long that takes) lets it see CROSS released before the script presses it.
constexpr const char *SCRIPT = "expect doPS2McMenu()\n"
                               "press SQUARE\n"
                               "press CROSS\n"
                               "expect doPS2McMenuFormat()\n"
                               "press CROSS\n"
                               "expect doMcMonitFormat()\n"
                               "press RIGHT\n"
                               "wait 25\n"
                               "pull 0\n"
                               "wait 1000000\n"; // the script stays to its end

struct Shown {
    bool cardIn;
    std::size_t frame; // a hash of the frame's pixels
};

TEST(Unwinding, CardPulledTwoDialogsDeepReachesTheMainMenuWithoutAFade)
{
    twk::test::TempFolder folder("twk-unwind");
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    // The console's own pace: each fade draws its frames as a person sees them.
    options.clockSpeed = 1.0;
    twk::test::TestConsole console(options);
    ASSERT_TRUE(console.booted()) << console.error();
    std::string error;
    ASSERT_TRUE(twk::createCardFile(folder.file("card.ps2"), twk::CardKind::PS2, PAGES_8MB, &error))
        << error;
    ASSERT_TRUE(twk::insertCard(0, folder.file("card.ps2"), &error)) << error;
    ASSERT_EQ(bindCardEngine(), 1);
    ASSERT_EQ(eePadPortOpen(0, 0, padArea), 1);
    ASSERT_EQ(initializePad(0, 0), 1);
    initTimer();
    initVideo(EDITION_GUI);
    loadSkin();
    initMenuState();
    ASSERT_TRUE(twk::test::pollUntil([] {
        fetchCardTable();
        return cardTable[0].cardType == CARD_TYPE_PS2;
    }));

    // Every frame shown; should the script stall, the card is pulled so that
    // the menus end all the same and the test fails instead of hanging.
    std::vector<Shown> shown;
    auto deadline = std::chrono::steady_clock::now() + twk::test::POLL_LIMIT;
    bool stalled = false;
    twk::displayObserveFlips([&] {
        std::vector<u8> rgb;
        twk::displayLastFrame(&rgb);
        std::string_view pixels(reinterpret_cast<const char *>(rgb.data()), rgb.size());
        shown.push_back({twk::cardInserted(0), std::hash<std::string_view>{}(pixels)});
        if (!stalled && (twk::switchOffRequested() || std::chrono::steady_clock::now() > deadline) &&
            twk::cardInserted(0)) {
            stalled = true;
            twk::pullCard(0);
        }
    });
    twk::clearConsoleText();
    twk::PadScript script;
    ASSERT_TRUE(twk::parsePadScript(SCRIPT, folder.path(), &script, &error)) << error;
    twk::padScriptStart(script);

    // CROSS newly pressed in the main menu opens the card menu; the main
    // menu's handler returns once the screens above it have unwound.
    MenuState.padValid = 1;
    MenuState.prevButtons = 0;
    padStatus.buttons = (u16)~PAD_CROSS;
    EXPECT_EQ(handleMainMenu(), SCREEN_STAY);
    twk::displayObserveFlips({});
    twk::padScriptStop();
    ASSERT_FALSE(stalled) << "the script stopped:\n" << twk::eeConsoleText();

    EXPECT_EQ(twk::eeConsoleText(), "doPS2McMenu()\ndoPS2McMenuFormat()\ndoMcMonitFormat()\n"
                                    "doPS2McMenuFormat()\ndoPS2McMenu()\ndoMainMenu()\n");
    // From the pull on, the confirmation stays as it was shown, unfaded, until
    // the main menu takes over.
    size_t pulled = 0;
    while (pulled < shown.size() && shown[pulled].cardIn)
        pulled++;
    ASSERT_GE(pulled, 2u);
    EXPECT_EQ(shown[pulled - 1].frame, shown[pulled - 2].frame) << "the confirmation still fading in";
    size_t changed = 0;
    for (size_t i = pulled; i < shown.size(); i++)
        changed += shown[i].frame != shown[pulled - 1].frame;
    EXPECT_EQ(changed, 0u) << "frames other than the confirmation among the " << shown.size() - pulled
                           << " shown after the pull";
}

} // namespace
