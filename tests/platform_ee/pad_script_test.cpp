// Pad scripts: the parser's table of lines, and press as the program's reads see it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/pad.h"
#include "platform/console/pad_script.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_pad.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace {

using twk::PadStepKind;

struct ParseCase {
    const char *name;
    const char *text;
    // The steps' kinds, and the first step's details.
    std::vector<PadStepKind> kinds;
    u16 buttons;
    std::uint64_t vblanks;
    std::string expectText;
    int port;
    std::string path;
};

const ParseCase PARSE_CASES[] = {
    {"comments_and_blank_lines", "# a script\n\n   \npress CROSS # accept\n", {PadStepKind::Press},
     EE_PAD_CROSS, 0, "", 0, ""},
    {"several_buttons_any_case", "hold l1 R1 Select", {PadStepKind::Hold},
     EE_PAD_L1 | EE_PAD_R1 | EE_PAD_SELECT, 0, "", 0, ""},
    {"release_all", "release", {PadStepKind::Release}, 0, 0, "", 0, ""},
    {"release_some", "release UP", {PadStepKind::Release}, EE_PAD_UP, 0, "", 0, ""},
    {"wait", "wait 50", {PadStepKind::Wait}, 0, 50, "", 0, ""},
    {"expect_default_limit", "expect doMainMenu()", {PadStepKind::Expect}, 0, 3000, "doMainMenu()",
     0, ""},
    {"expect_with_limit", "expect doMcMonitFormat() 100000", {PadStepKind::Expect}, 0, 100000,
     "doMcMonitFormat()", 0, ""},
    {"expect_spaces", "expect Operacja zakonczona sukcesem", {PadStepKind::Expect}, 0, 3000,
     "Operacja zakonczona sukcesem", 0, ""},
    {"expect_quoted_number", "expect \"padOpenPort failed: 0\" 10", {PadStepKind::Expect}, 0, 10,
     "padOpenPort failed: 0", 0, ""},
    {"expect_hash_inside_a_word", "expect a#b", {PadStepKind::Expect}, 0, 3000, "a#b", 0, ""},
    {"insert_relative", "insert 1 cards/old.mcr", {PadStepKind::Insert}, 0, 0, "", 1,
     "/scripts/cards/old.mcr"},
    {"insert_absolute", "insert 0 /x/mine.ps2", {PadStepKind::Insert}, 0, 0, "", 0, "/x/mine.ps2"},
    {"pull", "pull 1", {PadStepKind::Pull}, 0, 0, "", 1, ""},
    {"shot", "shot menu.png", {PadStepKind::Shot}, 0, 0, "", 0, "/scripts/menu.png"},
    {"the_rest", "unplug\nplug\nquit", {PadStepKind::Unplug, PadStepKind::Plug, PadStepKind::Quit},
     0, 0, "", 0, ""},
};

class PadScriptParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PadScriptParse, Line)
{
    const ParseCase &c = GetParam();
    twk::PadScript script;
    std::string error;
    ASSERT_TRUE(twk::parsePadScript(c.text, "/scripts", &script, &error)) << error;
    std::vector<PadStepKind> kinds;
    for (const twk::PadStep &step : script.steps)
        kinds.push_back(step.kind);
    EXPECT_EQ(kinds, c.kinds);
    const twk::PadStep &first = script.steps.front();
    EXPECT_EQ(first.buttons, c.buttons);
    EXPECT_EQ(first.vblanks, c.vblanks);
    EXPECT_EQ(first.text, c.expectText);
    EXPECT_EQ(first.port, c.port);
    EXPECT_EQ(first.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Cases, PadScriptParse, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedCase {
    const char *name;
    const char *text;
    const char *error;
};

const RefusedCase REFUSED_CASES[] = {
    {"unknown_step", "press CROSS\n\njump 3", "line 3: \"jump\" is not a step"},
    {"unknown_button", "press CROSS SPOON", "line 1: \"SPOON\" is not a button"},
    {"press_without_buttons", "press", "line 1: usage: press BUTTON..."},
    {"wait_not_a_number", "wait soon", "line 1: \"soon\" is not a number of vertical blanks"},
    {"wait_negative", "wait -5", "line 1: \"-5\" is not a number of vertical blanks"},
    {"expect_nothing", "expect", "line 1: expect needs a text"},
    {"expect_unclosed_quote", "expect \"abc", "line 1: the quoted text has no closing quote"},
    {"insert_bad_port", "insert 2 a.ps2", "line 1: \"2\" is not a port (0 or 1)"},
    {"insert_without_file", "insert 0", "line 1: usage: insert PORT FILE"},
    {"pull_without_port", "pull", "line 1: usage: pull PORT"},
    {"quit_with_argument", "quit now", "line 1: usage: quit"},
    {"shot_without_file", "shot", "line 1: usage: shot FILE"},
    // What the script holds is quoted with its control bytes escaped, and only
    // the start of a long word.
    {"control_byte_escaped", "press CROSS\a", "line 1: \"CROSS\\x07\" is not a button"},
    {"line_of_a_vertical_tab", "press CROSS\n\v", "line 2: \"\\x0b\" is not a step"},
    {"long_word_shortened",
     "012345678901234567890123456789012345678901234567890123456789"
     "0123456789 CROSS",
     "line 1: \"012345678901234567890123456789012345678901234567890123456789...\" is not a "
     "step"},
};

class PadScriptRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PadScriptRefused, Line)
{
    const RefusedCase &c = GetParam();
    twk::PadScript script;
    std::string error;
    EXPECT_FALSE(twk::parsePadScript(c.text, "/scripts", &script, &error));
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, PadScriptRefused, ::testing::ValuesIn(REFUSED_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A line of up to PAD_SCRIPT_LINE_LIMIT bytes is read; one byte more is refused
// by its number.
TEST(PadScriptLimits, ALineLongerThanTheLimitIsRefused)
{
    const std::string longest = "# " + std::string(twk::PAD_SCRIPT_LINE_LIMIT - 2, 'x');
    twk::PadScript script;
    std::string error;
    EXPECT_TRUE(twk::parsePadScript("press CROSS\n" + longest + "\nquit\n", "", &script, &error))
        << error;
    EXPECT_FALSE(twk::parsePadScript("press CROSS\n" + longest + "x\nquit\n", "", &script, &error));
    EXPECT_EQ(error, "line 2: longer than " + std::to_string(twk::PAD_SCRIPT_LINE_LIMIT) + " bytes");
}

// A press holds its buttons for exactly two reads of the program, then
// releases them for two reads before the script goes on.
TEST(PadScriptRun, PressIsHeldForTwoReadsThenReleasedForTwo)
{
    twk::test::TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    ASSERT_GE(eeLoadRomModule("rom0:XPADMAN", 0, nullptr), 1);
    eePadReset();
    ASSERT_EQ(eePadInit(0), 1);
    alignas(EE_PAD_AREA_ALIGN) static u8 area[EE_PAD_AREA_SIZE];
    ASSERT_EQ(eePadPortOpen(0, 0, area), 1);

    twk::PadScript script;
    std::string error;
    ASSERT_TRUE(twk::parsePadScript("hold UP\npress CROSS\nrelease\nwait 1000000", "", &script, &error))
        << error;
    twk::padScriptStart(script);

    // Waits until the script holds these buttons.
    auto scriptHolds = [](u16 buttons) {
        return twk::test::pollUntil(
            [&] { return twk::padHeld(twk::PadSource::Script) == buttons; });
    };
    auto read = [] {
        EePadButtonStatus status{};
        twk::test::pollUntil([&] { return eePadRead(0, 0, &status) == 1; });
        return static_cast<u16>(~status.buttons);
    };
    // Waits until the runner has looked at the reads again since now: had it
    // been going to act on them, it has.
    auto runnerLooked = [] {
        const std::uint64_t from = twk::padScriptLooks();
        return twk::test::pollUntil([&] { return twk::padScriptLooks() >= from + 2; });
    };
    const u16 pressed = EE_PAD_UP | EE_PAD_CROSS;
    ASSERT_TRUE(scriptHolds(pressed));
    EXPECT_EQ(read(), pressed);
    ASSERT_TRUE(runnerLooked());
    EXPECT_EQ(twk::padHeld(twk::PadSource::Script), pressed) << "held after one read";
    EXPECT_EQ(read(), pressed);
    ASSERT_TRUE(scriptHolds(EE_PAD_UP)) << "released after the second read";
    EXPECT_EQ(read(), EE_PAD_UP);
    ASSERT_TRUE(runnerLooked());
    EXPECT_EQ(twk::padHeld(twk::PadSource::Script), EE_PAD_UP) << "the next step waits";
    EXPECT_EQ(read(), EE_PAD_UP);
    EXPECT_TRUE(scriptHolds(0)) << "then the script goes on";
}

} // namespace
