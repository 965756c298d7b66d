// Binding the card driver by library version and slot; the card table as
// detection answers; the monitor following cards in and out.
#include <cstring>
#include <optional>

#include "ee/engine/card_engine.h"
#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

using twk::CardCall;

const char FUNCTION_PROBLEM[] = "twkIOP: Function problem!\n";
const std::string PS2_ENTRY = "02 00 00 00 00 02 10 00 00 40 00 00 2B 00 00 00";
const std::string PSX_ENTRY = "01 00 00 00 80 00 80 00 00 04 00 00 00 00 00 00";
const std::string ZERO_ENTRY = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

struct DriverCase {
    const char *name;
    twk::CardDriverConfig driver;
    std::string table;        // PS2 card in port 0, PSX card in port 1
    bool functionProblem;     // every refresh complains
    CardOpStatus psxUnformat; // a PSX unformat of port 1
};
void PrintTo(const DriverCase &c, std::ostream *out) { *out << c.name; }

class EngineDriverBinding : public EngineTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(EngineDriverBinding, TableAndOperationsFollowTheBoundRoutines)
{
    const DriverCase &c = GetParam();
    boot();
    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    insert(1, patternedPsxCard("card.mcr", 5));
    startEngine(c.driver);

    EXPECT_TRUE(sameBytes(hexBytes(c.table), table()));
    EXPECT_EQ(iopCount(FUNCTION_PROBLEM) > 0, c.functionProblem);

    // forceGeometry lets the request past the empty table; what is left to
    // stop it is a missing routine.
    CardOpRequest r = request(1, CARD_TYPE_PSX);
    r.forceGeometry = 1;
    std::size_t problemsBefore = iopCount(FUNCTION_PROBLEM);
    EXPECT_EQ(run(unformatPSX_FN, r), c.psxUnformat);
    bool ran = c.psxUnformat == STATUS_SUCCESS;
    EXPECT_TRUE(sameBytes(ran ? Bytes(PSX_FRAME_SIZE * PSX_CARD_FRAMES, 0)
                              : patternBytes(PSX_FRAME_SIZE * PSX_CARD_FRAMES, 5),
                          twk::cardBytes(1)));
    // The operation's own refresh complains too.
    if (c.functionProblem) {
        EXPECT_GT(iopCount(FUNCTION_PROBLEM), problemsBefore);
    }
}

twk::CardDriverConfig driver(std::uint16_t version, int tableLength)
{
    twk::CardDriverConfig config;
    config.version = version;
    config.tableLength = tableLength;
    return config;
}

INSTANTIATE_TEST_SUITE_P(
    , EngineDriverBinding,
    ::testing::Values(
        DriverCase{.name = "Version200", .driver = driver(0x200, 0),
                   .table = PS2_ENTRY + " " + PSX_ENTRY, .functionProblem = false,
                   .psxUnformat = STATUS_SUCCESS},
        // The old library: detection at slot 5, no geometry query, so a PS2
        // card is no card; no I/O lock, and the operations still run.
        DriverCase{.name = "Version100", .driver = driver(0x100, 0),
                   .table = ZERO_ENTRY + " " + PSX_ENTRY, .functionProblem = false,
                   .psxUnformat = STATUS_SUCCESS},
        // Without the flush (slot 54) the operations end without it, their
        // writes having reached the card file one by one.
        DriverCase{.name = "Version200Without54", .driver = driver(0x200, 54),
                   .table = PS2_ENTRY + " " + PSX_ENTRY, .functionProblem = false,
                   .psxUnformat = STATUS_SUCCESS},
        // Without the I/O semaphore (slot 53) the rest binds as usual.
        DriverCase{.name = "Version200Without53", .driver = driver(0x200, 53),
                   .table = PS2_ENTRY + " " + PSX_ENTRY, .functionProblem = false,
                   .psxUnformat = STATUS_SUCCESS},
        // No geometry query (slot 43): the fallback looks for the old
        // library, which is not there, and nothing is bound.
        DriverCase{.name = "Version200Of40Entries", .driver = driver(0x200, 40),
                   .table = ZERO_ENTRY + " " + ZERO_ENTRY, .functionProblem = true,
                   .psxUnformat = STATUS_REJECTED},
        DriverCase{.name = "Version200Of21Entries", .driver = driver(0x200, 21),
                   .table = ZERO_ENTRY + " " + ZERO_ENTRY, .functionProblem = true,
                   .psxUnformat = STATUS_REJECTED},
        DriverCase{.name = "Version100Of5Entries", .driver = driver(0x100, 5),
                   .table = ZERO_ENTRY + " " + ZERO_ENTRY, .functionProblem = true,
                   .psxUnformat = STATUS_REJECTED},
        // EngineDetection bound, the card type (slot 39) not.
        DriverCase{.name = "Version100Of30Entries", .driver = driver(0x100, 30),
                   .table = ZERO_ENTRY + " " + ZERO_ENTRY, .functionProblem = true,
                   .psxUnformat = STATUS_REJECTED}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- detection -------------------------------------------------------------

struct DetectionCase {
    const char *name;
    std::vector<int> answers;
    bool entered;
    std::size_t detections;
};
void PrintTo(const DetectionCase &c, std::ostream *out) { *out << c.name; }

class EngineDetection : public EngineTest, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(EngineDetection, AsksAgainOnlyAfterAnAnswerWorthRetrying)
{
    const DetectionCase &c = GetParam();
    boot();
    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    startEngine();
    ASSERT_TRUE(sameBytes(hexBytes(PS2_ENTRY + " " + ZERO_ENTRY), table()));
    // Refreshes from now on come only from operations.
    std::uint8_t anything[4] = {};
    ASSERT_EQ(eeRpcCall(&cardRpcClient, stopCardMonitor_FN, 0, anything, sizeof anything, nullptr,
                        0),
              0);

    twk::clearCardCallLog();
    twk::scriptDetection(0, c.answers);
    EXPECT_EQ(run(unformatPSX_FN, request(1, CARD_TYPE_PSX)), STATUS_REJECTED);

    std::size_t detections = 0;
    for (const auto &call : calls(CardCall::Detect))
        detections += call.port == 0;
    EXPECT_EQ(detections, c.detections);
    EXPECT_TRUE(sameBytes(hexBytes((c.entered ? PS2_ENTRY : ZERO_ENTRY) + " " + ZERO_ENTRY),
                          table()));
}

INSTANTIATE_TEST_SUITE_P(
    , EngineDetection,
    ::testing::Values(
        DetectionCase{.name = "Present", .answers = {0}, .entered = true, .detections = 1},
        DetectionCase{.name = "MinusOneThenZero", .answers = {-1, 0}, .entered = true,
                      .detections = 2},
        DetectionCase{.name = "MinusOneTwice", .answers = {-1, -1}, .entered = false,
                      .detections = 2},
        DetectionCase{.name = "MinusTwoThenZero", .answers = {-2, 0}, .entered = true,
                      .detections = 2},
        DetectionCase{.name = "OneThenZero", .answers = {1, 0}, .entered = true, .detections = 2},
        DetectionCase{.name = "MinusThree", .answers = {-3}, .entered = false, .detections = 1},
        DetectionCase{.name = "MinusTen", .answers = {-10}, .entered = false, .detections = 1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the monitor -------------------------------------------------------------

// The monitor refreshes every 2 s of console time, so a change shows within
// 2 s and the refresh. The driver's call log says at what console time the
// monitor looked at the port, whenever the test itself gets to see the
// table; the bound leaves room for the monitor's own wake-up on a busy host,
// which the clock multiplies: it runs only twice as fast here.
constexpr double MONITOR_CLOCK_SPEED = 2.0;
constexpr std::uint64_t MONITOR_BOUND_US = 3000000;
constexpr std::uint64_t MONITOR_PERIOD_US = 2000000;

class EngineMonitor : public EngineTest {
protected:
    // How long after `since` (console time) the monitor first looked at the port.
    std::uint64_t firstLookAfter(int port, std::uint64_t since) const
    {
        for (const auto &record : calls(twk::CardCall::Detect))
            if (record.port == port && record.micros >= since)
                return record.micros - since;
        ADD_FAILURE() << "the monitor never looked at port " << port;
        return ~std::uint64_t{0};
    }
};

TEST_F(EngineMonitor, SeesCardsGoInAndOutWithinAboutTwoSeconds)
{
    boot(MONITOR_CLOCK_SPEED);
    startEngine();
    ASSERT_TRUE(sameBytes(Bytes(CARD_TABLE_SIZE, 0), table()));
    twk::clearCardCallLog();

    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    const std::uint64_t inserted = twk::consoleClockMicros();
    ASSERT_NE(waitForTable([](const Bytes &t) { return t[0] == CARD_TYPE_PS2; },
                           10 * MONITOR_BOUND_US),
              UINT64_MAX);
    EXPECT_LE(firstLookAfter(0, inserted), MONITOR_BOUND_US);

    twk::pullCard(0);
    const std::uint64_t pulled = twk::consoleClockMicros();
    ASSERT_NE(waitForTable([](const Bytes &t) { return t[0] == CARD_TYPE_NONE; },
                           10 * MONITOR_BOUND_US),
              UINT64_MAX);
    EXPECT_LE(firstLookAfter(0, pulled), MONITOR_BOUND_US);
    EXPECT_TRUE(sameBytes(Bytes(CARD_TABLE_SIZE, 0), table()));
}

TEST_F(EngineMonitor, WaitsForTheCardIoLock)
{
    boot();
    startEngine();
    holdCardIo();
    insert(1, blankCard("card.mcr", twk::CardKind::PSX));
    std::uint64_t start = consoleNow();
    while (consoleNow() - start < 3 * MONITOR_PERIOD_US)
        briefPause();
    EXPECT_TRUE(sameBytes(Bytes(CARD_TABLE_SIZE, 0), table())) << "refreshed under the lock";
    releaseCardIo();
    // How soon is the other test's matter; here only that it comes.
    constexpr std::uint64_t EVENTUALLY_US = 100000000;
    EXPECT_NE(waitForTable([](const Bytes &t) { return t[16] == CARD_TYPE_PSX; }, EVENTUALLY_US),
              UINT64_MAX);
}

} // namespace
} // namespace engine_test
