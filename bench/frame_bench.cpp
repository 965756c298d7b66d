// The menus' heaviest frame, queued and executed into video memory, beside the 20 ms of a PAL frame
//
// The frames of the cross-fade from the finished progress dialog back to the
// main menu hold three layers: clear, the main menu's set and composite (with
// the background copied into the frame), the card menu's set and composite
// and the progress set and dialog. The flip's wait for the vertical blank is
// left out: what is measured is the work a frame costs before its blank.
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

void heaviestFrame(benchmark::State &state)
{
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    options.clockSpeed = FAST_CLOCK;
    auto console = std::make_unique<twk::test::TestConsole>(options);
    if (!console->booted()) {
        state.SkipWithError(console->error().c_str());
        return;
    }
    twk::screens::prepareScreen();
    initMenuState();
    MenuState.selectedPort = 0;
    cardTable[0].cardType = CARD_TYPE_PS2;
    cardOpStatus = {PERMILLE_DONE, 1, 0};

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

BENCHMARK(heaviestFrame)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
