// One screenshot's read-back of the frame (eight strips through VIF1, without the file), beside the 20 ms of a PAL frame
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "ee/core/video.h"
#include "ee/ui/screenshot.h"
#include "platform/ee/ee_graphics.h"
#include "platform/ee/ee_hardware.h"
#include "tests/support/test_console.h"

namespace {

constexpr double PAL_FRAME_MS = 20.0;
constexpr double FAST_CLOCK = 1000.0; // speeds the console's boot only
constexpr int WIDTH = GK_SCREEN_WIDTH;
constexpr int STRIP_ROWS = 64;
// The division truncates: a height that is not a multiple of 64 leaves its last rows unread.
constexpr int STRIPS = GK_SCREEN_HEIGHT / STRIP_ROWS;
// At 4 bytes a pixel, a width of 640 gives 640 × 64 × 4 = 163840 bytes a strip.
constexpr u32 STRIP_BYTES = WIDTH * STRIP_ROWS * 4;
constexpr u32 STRIP_ALIGNMENT = 128;
constexpr u32 BASE_UNIT = EE_BITBLTBUF_BASE_UNIT;
constexpr u32 WIDTH_UNITS = WIDTH / GK_BUFFER_WIDTH_UNIT;

void frameReadBack(benchmark::State &state)
{
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    options.clockSpeed = FAST_CLOCK;
    auto console = std::make_unique<twk::test::TestConsole>(options);
    if (!console->booted()) {
        state.SkipWithError(console->error().c_str());
        return;
    }
    initVideo(EDITION_GUI);
    // The strip is allocated once with the EE allocator and freed with eeFree after the timed
    // loop, outside the measurement.
    u8 *strip = static_cast<u8 *>(eeMemalign(STRIP_ALIGNMENT, STRIP_BYTES));
    if (!strip) {
        state.SkipWithError("no EE memory for the strip");
        return;
    }
    // This is the frame buffer that is active at setup; it is passed to the read-back divided into
    // base units.
    const u32 frame = gsGlobal->screenBuffer[gsGlobal->activeBuffer];
    for (auto _ : state) {
        for (int i = 0; i < STRIPS; ++i) {
            // Zeroing before each strip puts the clear inside the timed work, so every strip
            // starts from the same bytes.
            std::memset(strip, 0, STRIP_BYTES);
            // Strip i starts at row 64 × i, for example row 192 for strip 3.
            readFrameBufferStrip(strip, strip, frame / BASE_UNIT, WIDTH_UNITS, 0, STRIP_ROWS * i,
                                 WIDTH, STRIP_ROWS);
            benchmark::DoNotOptimize(strip);
        }
    }
    eeFree(strip);
    state.counters["PAL_frame_ms"] = PAL_FRAME_MS;
}

BENCHMARK(frameReadBack)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
