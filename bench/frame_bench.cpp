// The menus' heaviest frame, queued and executed into video memory, beside the 20 ms of a PAL frame
//
// The frames of the cross-fade from the finished progress dialog back to the
// main menu hold three layers: clear, the main menu's set and composite (with
// the background copied into the frame), the card menu's set and composite
// and the progress set and dialog. The flip's wait for the vertical blank is
// left out: what is measured is the work a frame costs before its blank.
// Beside it, the main menu's idle frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/composites.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/texture_sets.h"
#include "platform/ee/ee_graphics.h"
#include "tests/support/test_console.h"
#include "tools/screens/scenes.h"

namespace {

constexpr double PAL_FRAME_MS = 20.0;
constexpr float HALFWAY = 0.5f;
constexpr u32 PERMILLE_DONE = 1000;
// Flips are left out; the clock only speeds the console's boot.
constexpr double FAST_CLOCK = 1000.0;

// A console with the menus' screen set up, a PS2 card in port 0 selected.
std::unique_ptr<twk::test::TestConsole> bootMenus(benchmark::State &state, bool steppedClock)
{
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    options.clockSpeed = FAST_CLOCK;
    options.steppedClock = steppedClock;
    auto console = std::make_unique<twk::test::TestConsole>(options);
    if (!console->booted()) {
        state.SkipWithError(console->error().c_str());
        return nullptr;
    }
    twk::screens::prepareScreen();
    initMenuState();
    MenuState.selectedPort = 0;
    cardTable[0].cardType = CARD_TYPE_PS2;
    cardOpStatus = {PERMILLE_DONE, 1, 0};
    return console;
}

void heaviestFrame(benchmark::State &state)
{
    auto console = bootMenus(state, false);
    if (!console)
        return;
    for (auto _ : state) {
        gkClear(gsGlobal, 0);
        uploadMainMenuSet();
        drawMainMenu(HALFWAY);
        uploadPS2McMenuSet();
        drawPS2McMenu(1.0f - HALFWAY);
        uploadProgressSet();
        drawProgressDialog(1.0f - HALFWAY);
        gkQueueExecute(gsGlobal);
    }
    // Printed beside the frame's time: the display's budget for it.
    state.counters["PAL_frame_ms"] = PAL_FRAME_MS;
}

BENCHMARK(heaviestFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The frame the main menu draws 50 times a second while it waits for the pad
// (what an idle tarnwick spends its time on): queued, flipped and executed as
// the screens do, on a stepped clock so that the flip does not wait.
void idleMainMenuFrame(benchmark::State &state)
{
    auto console = bootMenus(state, true);
    if (!console)
        return;
    uploadMainMenuSet();
    for (auto _ : state) {
        gkClear(gsGlobal, 0);
        drawMainMenu(1.0f);
        gkSyncFlip(gsGlobal);
        gkQueueExecute(gsGlobal);
    }
    state.counters["PAL_frame_ms"] = PAL_FRAME_MS;
}

BENCHMARK(idleMainMenuFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
