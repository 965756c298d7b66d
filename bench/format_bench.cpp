// Full and quick format of a 128 MB PS2 card file by the card engine, beside one plain copy of the file
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/card_protocol.h"
#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "tests/support/test_console.h"

namespace {

namespace fs = std::filesystem;

// At 512 data bytes a page, 262144 pages hold 134217728 bytes, which is 128 MiB of data.
constexpr uint32_t PAGES_128MB = 262144;
// The format's own waits (status flags, the final pause) are thread sleeps of
// console time; a fast clock keeps them out of the measurement.
constexpr double CLOCK_SPEED = 1000.0;

// One console with the engine and a 128 MB card in port 0, for the whole run.
struct Bench {
    fs::path folder;
    fs::path card;
    std::unique_ptr<twk::test::TestConsole> console;
    twk::test::RpcClient engine;
    std::string error;

    bool start()
    {
        // mkdtemp rewrites the trailing XXXXXX of this buffer in place, so the string must stay
        // writable, and the folder's name is read back from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "twk-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return fail("no temporary folder");
        folder = pattern;
        card = folder / "card.ps2";
        // On failure createCardFile writes its own message into error, so start returns false
        // directly instead of going through fail.
        if (!twk::createCardFile(card.string(), twk::CardKind::PS2, PAGES_128MB, &error))
            return false;
        twk::ConsoleOptions options = twk::test::testConsoleOptions();
        options.clockSpeed = CLOCK_SPEED;
        console = std::make_unique<twk::test::TestConsole>(options);
        if (!console->booted())
            return fail(console->error());
        if (!twk::test::prepareIop(&error))
            return false;
        s32 result = -1;
        // The module's own start result lands in result and is not examined; only a negative
        // return from the load stops the run.
        if (twk::test::loadModuleFile(twk::test::cardEnginePath(), "", &result, &error) < 0)
            return false;
        // bind fails when no server answers to CARD_RPC_SERVER_ID, so the engine module is loaded
        // first.
        if (!engine.bind(CARD_RPC_SERVER_ID))
            return fail("the card engine's server is not there");
        return twk::insertCard(0, card.string(), &error);
    }

    bool fail(const std::string &why)
    {
        error = why;
        return false;
    }

    // formatPS2_FN is a card operation, which the engine answers at once, so the loop follows it
    // through getStatus_FN; the last status is returned, and failed is nonzero when the format
    // failed.
    CardOpStatus format(s32 quick)
    {
        // Zeroed, so pageCount 0 takes the card's own, forceGeometry is CARD_FORCE_NONE and both
        // paths are empty.
        CardOpRequest request{};
        request.port = 0;
        request.cardType = CARD_TYPE_PS2;
        request.quick = quick;
        engine.call(formatPS2_FN, &request, sizeof request, nullptr, 0);
        CardOpStatus status{};
        // Each query comes after a 1 ms sleep, so even a format that ends at once costs at least
        // one wait; the status goes out and comes back in the same buffer.
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            engine.call(getStatus_FN, &status, sizeof status, &status, sizeof status);
        } while (!status.finished);
        return status;
    }

    ~Bench()
    {
        // The console is reset explicitly so it is gone before remove_all runs; left to member
        // destruction, it would outlive this body.
        console.reset();
        // folder stays empty when mkdtemp failed, so nothing is removed then.
        if (!folder.empty())
            fs::remove_all(folder);
    }
};

// main sets this only after start succeeded, so every benchmark shares one console, engine and
// card file.
Bench *bench;

void runFormat(benchmark::State &state, s32 quick)
{
    // Each iteration formats the same card again, so later iterations find it already formatted by
    // earlier ones.
    for (auto _ : state) {
        CardOpStatus status = bench->format(quick);
        if (status.failed) {
            state.SkipWithError("the format failed");
            break;
        }
    }
    // Throughput counts the card file's size once per format, for example 3 iterations times the
    // file's size.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(bench->card)));
}

void BM_FullFormat128MB(benchmark::State &state) { runFormat(state, 0); }
void BM_QuickFormat128MB(benchmark::State &state) { runFormat(state, 1); }

void BM_CopyCardFile128MB(benchmark::State &state)
{
    fs::path copy = bench->folder / "copy.ps2";
    for (auto _ : state) {
        // Only the copy is timed; its removal is paused, so each iteration copies onto an absent
        // target.
        fs::copy_file(bench->card, copy, fs::copy_options::overwrite_existing);
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(bench->card)));
}

// UseRealTime measures wall-clock time rather than this thread's CPU time, which would miss the
// format's 1 ms polling sleeps.
BENCHMARK(BM_CopyCardFile128MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FullFormat128MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QuickFormat128MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Initialize consumes the benchmark flags from argc and argv before the card is prepared.
    benchmark::Initialize(&argc, argv);
    // b lives on main's stack, so its destructor removes the temporary folder on both returns,
    // including after a failed start.
    Bench b;
    if (!b.start()) {
        std::fprintf(stderr, "format_bench: %s\n", b.error.c_str());
        return 1;
    }
    bench = &b;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
