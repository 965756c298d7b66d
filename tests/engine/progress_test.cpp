// EngineProgress as the operations publish it: every value, in order.
//
// Polling the status from the EE sees only the values that happen to be
// current when a query is served. To see every publication the operations
// run in the probe build of the module (see probe/publication_probe.cpp),
// which logs each value on the IOP console as it is published; the final
// status comes from the status query as usual. The module itself is then
// checked for the same values through ordinary polling.
#include <cstring>

#include "ee/engine/card_engine.h"
#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

const char PROBE_LINE[] = "probe: progress ";

// index × 1000 / count after each item, as published.
std::vector<std::uint32_t> permille(std::uint32_t count)
{
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < count; i++)
        values.push_back(i * 1000 / count);
    return values;
}

struct ProgressCase {
    const char *name;
    const char *card;
    int function;
    int cardType;
    int quick;
    std::vector<std::uint32_t> expected;
    std::uint32_t last; // the value before the final 1000
};
void PrintTo(const ProgressCase &c, std::ostream *out) { *out << c.name; }

class EngineProgress : public EngineTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(EngineProgress, EveryPublishedValueThenTheFinalStatus)
{
    const ProgressCase &c = GetParam();
    boot();
    std::string card = c.card;
    insert(0, card.ends_with(".ps2") ? blankCard(card, twk::CardKind::PS2)
                                     : blankCard(card, twk::CardKind::PSX));
    startEngine({}, Module::Probe);
    twk::clearConsoleText();

    CardOpRequest r = request(0, c.cardType);
    r.quick = c.quick;
    EXPECT_EQ(run(c.function, r), STATUS_SUCCESS);

    std::vector<std::uint32_t> published;
    for (const auto &line : iopLines(PROBE_LINE))
        published.push_back(std::uint32_t(std::stoul(line.substr(sizeof PROBE_LINE - 1))));
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published, c.expected);
    EXPECT_EQ(published.back(), c.last);
}

std::vector<std::uint32_t> unformat8Mb()
{
    std::vector<std::uint32_t> v = permille(BLOCKS_8MB);
    // As the sequence reads: 0, 0, 1, 2 ... 999.
    EXPECT_EQ(std::vector<std::uint32_t>(v.begin(), v.begin() + 4),
              (std::vector<std::uint32_t>{0, 0, 1, 2}));
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    , EngineProgress,
    ::testing::Values(
        ProgressCase{.name = "Ps2Unformat8Mb", .card = "card.ps2", .function = unformatPS2_FN,
                     .cardType = CARD_TYPE_PS2, .quick = 0, .expected = unformat8Mb(), .last = 999},
        ProgressCase{.name = "PsxQuickFormat", .card = "card.mcr", .function = formatPSX_FN,
                     .cardType = CARD_TYPE_PSX, .quick = 1, .expected = permille(64), .last = 984},
        ProgressCase{.name = "PsxFullFormat", .card = "card.mcr", .function = formatPSX_FN,
                     .cardType = CARD_TYPE_PSX, .quick = 0, .expected = permille(PSX_CARD_FRAMES),
                     .last = 999},
        ProgressCase{.name = "PsxUnformat", .card = "card.mcr", .function = unformatPSX_FN,
                     .cardType = CARD_TYPE_PSX, .quick = 1, .expected = permille(PSX_CARD_FRAMES),
                     .last = 999}),
    [](const auto &info) { return std::string(info.param.name); });

class EnginePolledProgress : public EngineTest {};

TEST_F(EnginePolledProgress, ModuleShowsOnlyPublishedValuesInOrder)
{
    boot();
    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    startEngine();
    std::vector<std::uint32_t> allowed = permille(BLOCKS_8MB);

    send(unformatPS2_FN, request(0, CARD_TYPE_PS2));
    std::uint32_t previous = 0;
    CardOpStatus now{};
    auto deadline = std::chrono::steady_clock::now() + twk::test::POLL_LIMIT;
    do {
        now = status();
        if (now.finished)
            break;
        EXPECT_EQ(now.failed, 0u);
        EXPECT_GE(now.progress, previous);
        EXPECT_TRUE(std::binary_search(allowed.begin(), allowed.end(), now.progress))
            << now.progress;
        previous = now.progress;
    } while (!HasFailure() && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(now, STATUS_SUCCESS);
}

} // namespace
} // namespace engine_test
