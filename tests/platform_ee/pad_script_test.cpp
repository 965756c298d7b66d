// Pad scripts: the parser's table of lines, and press as the program's reads see it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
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

// One script text and what parsing it must give: the kinds of all its steps in order, and the
// fields of the first step. A field a case leaves out must come back as its default, zero or
// empty, because the test compares every field of the first step.
struct ParseCase {
    const char *name;
    const char *text;
    // The steps' kinds, and the first step's details.
    std::vector<PadStepKind> kinds;
    u16 buttons = 0;
    std::uint64_t vblanks = 0;
    // Compared with the first step's text field; only the expect cases set it.
    std::string expectText = "";
    int port = 0;
    // The path as the parser gives it back: a relative name is joined to the "/scripts" directory
    // the test passes, and an absolute one is kept as written.
    std::string path = "";
};

// Lets googletest print a case by its name alone in failure messages, instead of the struct's raw
// bytes.
void PrintTo(const ParseCase &c, std::ostream *out)
{
    *out << c.name;
}

// The cases pin these rules. A "#" after a space starts a comment, but one inside a word does not.
// Blank and all-space lines are skipped, and button names match in any case. Release may name no
// buttons. A wait takes up to PAD_SCRIPT_VBLANK_LIMIT, and expect waits 3000 vertical blanks
// unless a last number is given. Quotes let a text end in a number. Insert and shot paths are
// resolved against the script directory.
const ParseCase PARSE_CASES[] = {
    {.name = "comments_and_blank_lines",
     .text = "# a script\n\n   \npress CROSS # accept\n",
     .kinds = {PadStepKind::Press},
     .buttons = EE_PAD_CROSS},
    {.name = "several_buttons_any_case",
     .text = "hold l1 R1 Select",
     .kinds = {PadStepKind::Hold},
     .buttons = EE_PAD_L1 | EE_PAD_R1 | EE_PAD_SELECT},
    {.name = "release_all", .text = "release", .kinds = {PadStepKind::Release}},
    {.name = "release_some",
     .text = "release UP",
     .kinds = {PadStepKind::Release},
     .buttons = EE_PAD_UP},
    {.name = "wait", .text = "wait 50", .kinds = {PadStepKind::Wait}, .vblanks = 50},
    {.name = "wait_the_most",
     .text = "wait 4294967295",
     .kinds = {PadStepKind::Wait},
     .vblanks = twk::PAD_SCRIPT_VBLANK_LIMIT},
    {.name = "expect_default_limit",
     .text = "expect doMainMenu()",
     .kinds = {PadStepKind::Expect},
     .vblanks = 3000,
     .expectText = "doMainMenu()"},
    {.name = "expect_with_limit",
     .text = "expect doMcMonitFormat() 100000",
     .kinds = {PadStepKind::Expect},
     .vblanks = 100000,
     .expectText = "doMcMonitFormat()"},
    {.name = "expect_spaces",
     .text = "expect Operacja zakonczona sukcesem",
     .kinds = {PadStepKind::Expect},
     .vblanks = 3000,
     .expectText = "Operacja zakonczona sukcesem"},
    {.name = "expect_quoted_number",
     .text = "expect \"padOpenPort failed: 0\" 10",
     .kinds = {PadStepKind::Expect},
     .vblanks = 10,
     .expectText = "padOpenPort failed: 0"},
    {.name = "expect_hash_inside_a_word",
     .text = "expect a#b",
     .kinds = {PadStepKind::Expect},
     .vblanks = 3000,
     .expectText = "a#b"},
    {.name = "insert_relative",
     .text = "insert 1 cards/old.mcr",
     .kinds = {PadStepKind::Insert},
     .port = 1,
     .path = "/scripts/cards/old.mcr"},
    {.name = "insert_absolute",
     .text = "insert 0 /x/mine.ps2",
     .kinds = {PadStepKind::Insert},
     .path = "/x/mine.ps2"},
    {.name = "pull", .text = "pull 1", .kinds = {PadStepKind::Pull}, .port = 1},
    {.name = "shot",
     .text = "shot menu.png",
     .kinds = {PadStepKind::Shot},
     .path = "/scripts/menu.png"},
    {.name = "the_rest",
     .text = "unplug\nplug\nquit",
     .kinds = {PadStepKind::Unplug, PadStepKind::Plug, PadStepKind::Quit}},
};

// Runs the Line test once for each entry of PARSE_CASES.
class PadScriptParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PadScriptParse, Line)
{
    const ParseCase &c = GetParam();
    twk::PadScript script;
    std::string error;
    // Asserted: a failed parse must stop the test before front() below, which needs at least one
    // step. The parser's message is printed on failure.
    ASSERT_TRUE(twk::parsePadScript(c.text, "/scripts", &script, &error)) << error;
    std::vector<PadStepKind> kinds;
    for (const twk::PadStep &step : script.steps)
        kinds.push_back(step.kind);
    EXPECT_EQ(kinds, c.kinds);
    // Every case gives at least one step, so front() has an element once the parse has passed.
    const twk::PadStep &first = script.steps.front();
    EXPECT_EQ(first.buttons, c.buttons);
    EXPECT_EQ(first.vblanks, c.vblanks);
    EXPECT_EQ(first.text, c.expectText);
    EXPECT_EQ(first.port, c.port);
    EXPECT_EQ(first.path, c.path);
}

// Names each instance after its case; googletest wants these names unique and made of letters,
// digits and underscores, as all the names here are.
INSTANTIATE_TEST_SUITE_P(Cases, PadScriptParse, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A text the parser must refuse, and the whole error message it must give.
struct RefusedCase {
    const char *name;
    const char *text;
    const char *error;
};

void PrintTo(const RefusedCase &c, std::ostream *out)
{
    *out << c.name;
}

const RefusedCase REFUSED_CASES[] = {
    {.name = "unknown_step",
     .text = "press CROSS\n\njump 3",
     .error = "line 3: \"jump\" is not a step"},
    {.name = "unknown_button",
     .text = "press CROSS SPOON",
     .error = "line 1: \"SPOON\" is not a button"},
    {.name = "press_without_buttons", .text = "press", .error = "line 1: usage: press BUTTON..."},
    {.name = "wait_not_a_number",
     .text = "wait soon",
     .error = "line 1: \"soon\" is not a number of vertical blanks"},
    {.name = "wait_negative",
     .text = "wait -5",
     .error = "line 1: \"-5\" is not a number of vertical blanks"},
    // A number the console's count of vertical blanks could wrap on.
    {.name = "wait_past_the_most",
     .text = "wait 4294967296",
     .error = "line 1: \"4294967296\" is more vertical blanks than a step waits (at most "
              "4294967295)"},
    {.name = "wait_near_2_to_the_64",
     .text = "wait 18446744073709551615",
     .error = "line 1: \"18446744073709551615\" is more vertical blanks than a step waits (at "
              "most 4294967295)"},
    {.name = "expect_past_the_most",
     .text = "expect doMainMenu() 18446744073709551600",
     .error = "line 1: \"18446744073709551600\" is more vertical blanks than a step waits (at "
              "most 4294967295)"},
    {.name = "expect_quoted_past_the_most",
     .text = "expect \"doMainMenu()\" 99999999999999999999999",
     .error = "line 1: \"99999999999999999999999\" is more vertical blanks than a step waits "
              "(at most 4294967295)"},
    {.name = "expect_nothing", .text = "expect", .error = "line 1: expect needs a text"},
    {.name = "expect_unclosed_quote",
     .text = "expect \"abc",
     .error = "line 1: the quoted text has no closing quote"},
    {.name = "insert_bad_port",
     .text = "insert 2 a.ps2",
     .error = "line 1: \"2\" is not a port (0 or 1)"},
    {.name = "insert_without_file", .text = "insert 0", .error = "line 1: usage: insert PORT FILE"},
    {.name = "pull_without_port", .text = "pull", .error = "line 1: usage: pull PORT"},
    {.name = "quit_with_argument", .text = "quit now", .error = "line 1: usage: quit"},
    {.name = "shot_without_file", .text = "shot", .error = "line 1: usage: shot FILE"},
    // What the script holds is quoted with its control bytes escaped, and only
    // the start of a long word.
    {.name = "control_byte_escaped",
     .text = "press CROSS\a",
     .error = "line 1: \"CROSS\\x07\" is not a button"},
    {.name = "bytes_from_0x7f_escaped",
     .text = "press CROSS\x7f\xc3\xa9\x9b",
     .error = "line 1: \"CROSS\\x7f\\xc3\\xa9\\x9b\" is not a button"},
    {.name = "line_of_a_vertical_tab",
     .text = "press CROSS\n\v",
     .error = "line 2: \"\\x0b\" is not a step"},
    {.name = "long_word_shortened",
     .text = "012345678901234567890123456789012345678901234567890123456789"
             "0123456789 CROSS",
     .error = "line 1: \"012345678901234567890123456789012345678901234567890123456789...\" is "
              "not a step"},
};

class PadScriptRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PadScriptRefused, Line)
{
    const RefusedCase &c = GetParam();
    twk::PadScript script;
    std::string error;
    // Expected rather than asserted, so the message is still compared when a text is wrongly
    // accepted.
    EXPECT_FALSE(twk::parsePadScript(c.text, "/scripts", &script, &error));
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, PadScriptRefused, ::testing::ValuesIn(REFUSED_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A line of up to PAD_SCRIPT_LINE_LIMIT bytes is read; one byte more is refused
// by its number.
TEST(PadScriptLimits, ALineLongerThanTheLimitIsRefused)
{
    // The two bytes of "# " plus LIMIT - 2 of "x" make a comment line of exactly
    // PAD_SCRIPT_LINE_LIMIT bytes, newline not counted.
    const std::string longest = "# " + std::string(twk::PAD_SCRIPT_LINE_LIMIT - 2, 'x');
    twk::PadScript script;
    std::string error;
    // An empty script directory is enough, as no line names a file.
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
    // The pad module must be loaded, and the library bound and opened on port 0 slot 0, before
    // eePadRead can return data.
    ASSERT_GE(eeLoadRomModule("rom0:XPADMAN", 0, nullptr), 1);
    eePadReset();
    ASSERT_EQ(eePadInit(0), 1);
    // Aligned as eePadPortOpen requires; it refuses a misaligned area.
    alignas(EE_PAD_AREA_ALIGN) static u8 area[EE_PAD_AREA_SIZE];
    ASSERT_EQ(eePadPortOpen(0, 0, area), 1);

    twk::PadScript script;
    std::string error;
    // Hold keeps UP down while later steps run, press adds CROSS, and release with no buttons
    // clears both. The long wait keeps the script at its last step until the test ends.
    ASSERT_TRUE(twk::parsePadScript("hold UP\npress CROSS\nrelease\nwait 1000000", "", &script, &error))
        << error;
    // From here the script runs on its own; the test only polls for its effects.
    twk::padScriptStart(script);

    // Waits until the script holds these buttons.
    auto scriptHolds = [](u16 buttons) {
        return twk::test::pollUntil(
            [&] { return twk::padHeld(twk::PadSource::Script) == buttons; });
    };
    auto read = [] {
        EePadButtonStatus status{};
        twk::test::pollUntil([&] { return eePadRead(0, 0, &status) == 1; });
        // Button words are active low, with a set bit meaning released, so inverting gives the
        // held mask: holding UP and CROSS reads as ~(UP | CROSS).
        return static_cast<u16>(~status.buttons);
    };
    // Waits until the runner has looked at the reads again since now: had it
    // been going to act on them, it has.
    auto runnerLooked = [] {
        const std::uint64_t from = twk::padScriptLooks();
        return twk::test::pollUntil([&] { return twk::padScriptLooks() >= from + 2; });
    };
    const u16 pressed = EE_PAD_UP | EE_PAD_CROSS;
    // Both buttons are held from the press. One read is not enough to let go, so they are still
    // held after the runner has looked.
    ASSERT_TRUE(scriptHolds(pressed));
    EXPECT_EQ(read(), pressed);
    ASSERT_TRUE(runnerLooked());
    EXPECT_EQ(twk::padHeld(twk::PadSource::Script), pressed) << "held after one read";
    EXPECT_EQ(read(), pressed);
    // Only CROSS goes: UP came from the hold step, which the press leaves alone. Release then
    // holds UP for two reads of its own before clearing it.
    ASSERT_TRUE(scriptHolds(EE_PAD_UP)) << "released after the second read";
    EXPECT_EQ(read(), EE_PAD_UP);
    ASSERT_TRUE(runnerLooked());
    EXPECT_EQ(twk::padHeld(twk::PadSource::Script), EE_PAD_UP) << "the next step waits";
    EXPECT_EQ(read(), EE_PAD_UP);
    EXPECT_TRUE(scriptHolds(0)) << "then the script goes on";
}

} // namespace
