// The option parser: command lines and the options they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "ee/core/command_line.h"
#include "ee/core/run_cmd.h"
#include "platform/console/console.h"
#include "platform/console/machine.h"

namespace {

using twk_test::Argv;

// The message the parser prints when a second command follows the first one; the cases expect it
// exactly once, with the first command and its image path kept.
const char *const MORE_THAN_ONE = "Wiecej niz jedna komenda. Ignorowanie pozostalych!\n";

// What the parser must leave; fields the case does not name keep the defaults.
struct Expected {
    // 0 means no command; the cases map -nformat to 1, -fformat to 2, -unformat to 3, -make_img to
    // 4 and -restore_img to 5.
    int command = 0;
    int commandGiven = 0;
    int noIopReset = 0;
    // Read as a signed 32-bit value, so -1 is kept, while 4294967296 is refused with the range
    // -2147483648 to 2147483647; the same range holds for slot.
    int port = 0;
    int slot = 0;
    int forcePsx = 0;
    int forcePs2 = 0;
    // Counts take 0 to 2147483647, so both -1 and 0x80000000 are refused; -forceps2 alone fills
    // 16384 pages and 1024 blocks (16384 pages x 512 bytes = 8 MB).
    int totalPages = 0;
    int totalBlocks = 0;
    // Geometry defaults that a parse with no geometry options must leave, even though the fixture
    // zeroes the options before each test; sizes take 0 to 65535 and flags 0 to 255.
    int pageSize = 512;
    int pagesPerBlock = 16;
    int cardFlags = 0x2b;
    std::string imagePath = "";
    // Set when a -make_img or -restore_img path is longer than the core keeps; the path is then
    // left empty rather than cut short.
    int imagePathTooLong = 0;
    // Set, with a console message, when a number is malformed or out of range; the field keeps its
    // earlier value.
    int optionRefused = 0;
    // The exact console text expected after the parse; empty means nothing may be printed.
    std::string console = "";
};

struct ParseCase {
    const char *name;
    std::vector<std::string> arguments;
    Expected expected;
};

// The expectation for a refused number: every field keeps its default, and only the flag and the
// message differ.
Expected refused(const std::string &console)
{
    Expected e;
    e.optionRefused = 1;
    e.console = console;
    return e;
}

// Marks command c as given on top of e, so that command(4, {.imagePath = "a.bin"}) expects command
// 4, commandGiven 1 and that path.
Expected command(int c, Expected e = {})
{
    e.command = c;
    e.commandGiven = 1;
    return e;
}

std::vector<ParseCase> parseCases()
{
    // With the five characters of "mass:", this gives a path of exactly IMAGE_PATH_MAX characters,
    // which must be kept whole; adding "y" must set imagePathTooLong instead.
    std::string longest(IMAGE_PATH_MAX - 5, 'x'); // "mass:" and these: the most kept
    // The cases show that a number's base comes from its prefix (0x1 is 1, 010 is 8, and 08 is
    // refused); that an option matches by its prefix, so -nformatting is -nformat while -format
    // matches nothing; and that -forceps2 fills in counts only when neither count was given.
    std::vector<ParseCase> cases = {
        {.name = "nothing", .arguments = {}, .expected = {}},
        {.name = "full format", .arguments = {"-nformat"}, .expected = command(1)},
        {.name = "quick format", .arguments = {"-fformat"}, .expected = command(2)},
        {.name = "unformat", .arguments = {"-unformat"}, .expected = command(3)},
        {.name = "make image", .arguments = {"-make_img=mass0:a.bin"},
         .expected = command(4, {.imagePath = "mass0:a.bin"})},
        {.name = "restore image", .arguments = {"-restore_img=hdd0:__common/b"},
         .expected = command(5, {.imagePath = "hdd0:__common/b"})},
        {.name = "option matched by its prefix", .arguments = {"-nformatting"},
         .expected = command(1)},
        {.name = "word without a dash ignored", .arguments = {"nformat", "unformat"},
         .expected = {}},
        {.name = "unknown option ignored", .arguments = {"-format", "-port"}, .expected = {}},
        {.name = "second command refused", .arguments = {"-nformat", "-unformat"},
         .expected = command(1, {.console = MORE_THAN_ONE})},
        {.name = "second image path not copied",
         .arguments = {"-make_img=a.bin", "-restore_img=b.bin"},
         .expected = command(4, {.imagePath = "a.bin", .console = MORE_THAN_ONE})},
        {.name = "hexadecimal port", .arguments = {"-port=0x1"}, .expected = {.port = 1}},
        {.name = "later value wins", .arguments = {"-port=1", "-port=0"}, .expected = {.port = 0}},
        {.name = "octal slot", .arguments = {"-slot=010"}, .expected = {.slot = 8}},
        {.name = "negative number", .arguments = {"-port=-1"}, .expected = {.port = -1}},
        {.name = "widest values",
         .arguments = {"-tpages=0x7fffffff", "-psize=65535", "-bsize=0", "-mcflags=255"},
         .expected = {.totalPages = 0x7fffffff, .pageSize = 65535, .pagesPerBlock = 0,
                      .cardFlags = 255}},
        // Refused values leave the field as it was.
        {.name = "empty value", .arguments = {"-port="},
         .expected = refused("Nieprawidlowa liczba w opcji -port=\n")},
        {.name = "text after the digits", .arguments = {"-tpages=123abc"},
         .expected = refused("Nieprawidlowa liczba w opcji -tpages=123abc\n")},
        {.name = "not octal", .arguments = {"-slot=08"},
         .expected = refused("Nieprawidlowa liczba w opcji -slot=08\n")},
        {.name = "port past 32 bits", .arguments = {"-port=4294967296"},
         .expected = refused("Liczba poza zakresem w opcji -port=4294967296 (od -2147483648 do "
                             "2147483647)\n")},
        {.name = "past what the 64-bit reader holds", .arguments = {"-slot=99999999999999999999"},
         .expected = refused("Liczba poza zakresem w opcji -slot=99999999999999999999 (od "
                             "-2147483648 do 2147483647)\n")},
        {.name = "negative page count", .arguments = {"-tpages=-1"},
         .expected = refused("Liczba poza zakresem w opcji -tpages=-1 (od 0 do 2147483647)\n")},
        {.name = "page count past 31 bits", .arguments = {"-tblocks=0x80000000"},
         .expected = refused("Liczba poza zakresem w opcji -tblocks=0x80000000 (od 0 do "
                             "2147483647)\n")},
        {.name = "page size past 16 bits", .arguments = {"-psize=66048"},
         .expected = refused("Liczba poza zakresem w opcji -psize=66048 (od 0 do 65535)\n")},
        {.name = "block size past 16 bits", .arguments = {"-bsize=65536"},
         .expected = refused("Liczba poza zakresem w opcji -bsize=65536 (od 0 do 65535)\n")},
        {.name = "card flags past 8 bits", .arguments = {"-mcflags=0x100"},
         .expected = refused("Liczba poza zakresem w opcji -mcflags=0x100 (od 0 do 255)\n")},
        {.name = "geometry options", .arguments = {"-psize=1024", "-bsize=0x20", "-mcflags=0x3b"},
         .expected = {.pageSize = 1024, .pagesPerBlock = 32, .cardFlags = 0x3b}},
        {.name = "no reset", .arguments = {"-no_iopreset"}, .expected = {.noIopReset = 1}},
        {.name = "force PSX", .arguments = {"-forcepsx"}, .expected = {.forcePsx = 1}},
        {.name = "force PS2 alone is an 8 MB card", .arguments = {"-forceps2"},
         .expected = {.forcePs2 = 1, .totalPages = 16384, .totalBlocks = 1024}},
        {.name = "force PS2 with blocks", .arguments = {"-forceps2", "-tblocks=2048"},
         .expected = {.forcePs2 = 1, .totalPages = 0, .totalBlocks = 2048}},
        {.name = "force PS2 with pages", .arguments = {"-tpages=100", "-forceps2"},
         .expected = {.forcePs2 = 1, .totalPages = 100, .totalBlocks = 0}},
        {.name = "blocks without force", .arguments = {"-tblocks=2048"},
         .expected = {.totalBlocks = 2048}},
        {.name = "longest image path kept", .arguments = {"-make_img=mass:" + longest},
         .expected = command(4, {.imagePath = "mass:" + longest})},
        {.name = "longer image path refused, not cut",
         .arguments = {"-make_img=mass:" + longest + "y"},
         .expected = command(4, {.imagePathTooLong = 1})},
    };
    return cases;
}

class ParseTest : public twk_test::CoreTest {};

TEST_F(ParseTest, CommandLines)
{
    // All cases run under one SetUp, so each parse must reset every field itself; for example,
    // "widest values" expects port 0 right after "negative number" has left -1.
    for (const ParseCase &c : parseCases()) {
        SCOPED_TRACE(c.name);
        // Clears the console so the exact comparison at the end sees only this parse's output.
        twk::clearConsoleText();
        // Argv puts the program name first, so argc is the number of arguments plus one.
        Argv argv(c.arguments);
        parseCommandLine(argv.argc(), argv.argv());
        const CommandLineOptions &o = commandLineOptions;
        const Expected &e = c.expected;
        EXPECT_EQ(o.command, e.command);
        EXPECT_EQ(o.commandGiven, e.commandGiven);
        EXPECT_EQ(o.noIopReset, e.noIopReset);
        EXPECT_EQ(o.port, e.port);
        EXPECT_EQ(o.slot, e.slot);
        EXPECT_EQ(o.forcePsx, e.forcePsx);
        EXPECT_EQ(o.forcePs2, e.forcePs2);
        EXPECT_EQ(o.totalPages, e.totalPages);
        EXPECT_EQ(o.totalBlocks, e.totalBlocks);
        EXPECT_EQ(o.pageSize, e.pageSize);
        EXPECT_EQ(o.pagesPerBlock, e.pagesPerBlock);
        EXPECT_EQ(o.cardFlags, e.cardFlags);
        EXPECT_EQ(std::string(o.imagePath), e.imagePath);
        EXPECT_EQ(o.imagePathTooLong, e.imagePathTooLong);
        EXPECT_EQ(o.optionRefused, e.optionRefused);
        // The whole console text is compared, so an extra or repeated message fails the case.
        EXPECT_EQ(twk::eeConsoleText(), e.console);
    }
}

TEST_F(ParseTest, ProgramNameIsNotAnOption)
{
    // With argc 1, only argv[0] is passed; it looks like an option but is the program name, so the
    // parser must skip it.
    const char *argv[] = {"-nformat", nullptr};
    parseCommandLine(1, argv);
    EXPECT_EQ(commandLineOptions.command, 0);
}

TEST_F(ParseTest, NoCommandPreparesNothing)
{
    // Checks both no arguments at all and options that name no command.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-no_iopreset", "-port=1"}}) {
        twk::clearConsoleText();
        Argv argv(arguments);
        // Without a command, the run stops with RUN_NO_COMMAND and prints its message, whatever
        // the other options are.
        EXPECT_EQ(runCommandLine(argv.argc(), argv.argv(), EDITION_CMD), RUN_NO_COMMAND);
        EXPECT_EQ(twk::eeConsoleText(), "Brak komendy!\n");
    }
    // Checked after both runs: preparing for a command never began, so no IOP module was loaded
    // and no reset was made, even in the run without -no_iopreset.
    EXPECT_TRUE(twk::iopModuleLoadLog().empty());
    EXPECT_EQ(twk::iopResetCount(), 0);
}

} // namespace
