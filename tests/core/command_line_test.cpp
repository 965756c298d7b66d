// The option parser: command lines and the options they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "ee/core/command_line.h"
#include "platform/console/console.h"
#include "platform/console/machine.h"

namespace {

using twk_test::Argv;

const char *const MORE_THAN_ONE = "Wiecej niz jedna komenda. Ignorowanie pozostalych!\n";

// What the parser must leave; fields the case does not name keep the defaults.
struct Expected {
    int command = 0;
    int commandGiven = 0;
    int noIopReset = 0;
    int port = 0;
    int slot = 0;
    int forcePsx = 0;
    int forcePs2 = 0;
    int totalPages = 0;
    int totalBlocks = 0;
    int pageSize = 512;
    int pagesPerBlock = 16;
    int cardFlags = 0x2b;
    std::string imagePath = "";
    int imagePathTooLong = 0;
    int optionRefused = 0;
    std::string console = "";
};

struct ParseCase {
    const char *name;
    std::vector<std::string> arguments;
    Expected expected;
};

Expected refused(const std::string &console)
{
    Expected e;
    e.optionRefused = 1;
    e.console = console;
    return e;
}

Expected command(int c, Expected e = {})
{
    e.command = c;
    e.commandGiven = 1;
    return e;
}

std::vector<ParseCase> parseCases()
{
    std::string longest(IMAGE_PATH_MAX - 5, 'x'); // "mass:" and these: the most kept
    std::vector<ParseCase> cases = {
        {"nothing", {}, {}},
        {"full format", {"-nformat"}, command(1)},
        {"quick format", {"-fformat"}, command(2)},
        {"unformat", {"-unformat"}, command(3)},
        {"make image", {"-make_img=mass0:a.bin"}, command(4, {.imagePath = "mass0:a.bin"})},
        {"restore image", {"-restore_img=hdd0:__common/b"},
         command(5, {.imagePath = "hdd0:__common/b"})},
        {"option matched by its prefix", {"-nformatting"}, command(1)},
        {"word without a dash ignored", {"nformat", "unformat"}, {}},
        {"unknown option ignored", {"-format", "-port"}, {}},
        {"second command refused", {"-nformat", "-unformat"},
         command(1, {.console = MORE_THAN_ONE})},
        {"second image path not copied", {"-make_img=a.bin", "-restore_img=b.bin"},
         command(4, {.imagePath = "a.bin", .console = MORE_THAN_ONE})},
        {"hexadecimal port", {"-port=0x1"}, {.port = 1}},
        {"later value wins", {"-port=1", "-port=0"}, {.port = 0}},
        {"octal slot", {"-slot=010"}, {.slot = 8}},
        {"negative number", {"-port=-1"}, {.port = -1}},
        {"widest values", {"-tpages=0x7fffffff", "-psize=65535", "-bsize=0", "-mcflags=255"},
         {.totalPages = 0x7fffffff, .pageSize = 65535, .pagesPerBlock = 0, .cardFlags = 255}},
        // Refused values leave the field as it was.
        {"empty value", {"-port="}, refused("Nieprawidlowa liczba w opcji -port=\n")},
        {"text after the digits", {"-tpages=123abc"},
         refused("Nieprawidlowa liczba w opcji -tpages=123abc\n")},
        {"not octal", {"-slot=08"}, refused("Nieprawidlowa liczba w opcji -slot=08\n")},
        {"port past 32 bits", {"-port=4294967296"},
         refused("Liczba poza zakresem w opcji -port=4294967296 (od -2147483648 do 2147483647)\n")},
        {"past what the 64-bit reader holds", {"-slot=99999999999999999999"},
         refused("Liczba poza zakresem w opcji -slot=99999999999999999999 (od -2147483648 do "
                 "2147483647)\n")},
        {"negative page count", {"-tpages=-1"},
         refused("Liczba poza zakresem w opcji -tpages=-1 (od 0 do 2147483647)\n")},
        {"page count past 31 bits", {"-tblocks=0x80000000"},
         refused("Liczba poza zakresem w opcji -tblocks=0x80000000 (od 0 do 2147483647)\n")},
        {"page size past 16 bits", {"-psize=66048"},
         refused("Liczba poza zakresem w opcji -psize=66048 (od 0 do 65535)\n")},
        {"block size past 16 bits", {"-bsize=65536"},
         refused("Liczba poza zakresem w opcji -bsize=65536 (od 0 do 65535)\n")},
        {"card flags past 8 bits", {"-mcflags=0x100"},
         refused("Liczba poza zakresem w opcji -mcflags=0x100 (od 0 do 255)\n")},
        {"geometry options", {"-psize=1024", "-bsize=0x20", "-mcflags=0x3b"},
         {.pageSize = 1024, .pagesPerBlock = 32, .cardFlags = 0x3b}},
        {"no reset", {"-no_iopreset"}, {.noIopReset = 1}},
        {"force PSX", {"-forcepsx"}, {.forcePsx = 1}},
        {"force PS2 alone is an 8 MB card", {"-forceps2"},
         {.forcePs2 = 1, .totalPages = 16384, .totalBlocks = 1024}},
        {"force PS2 with blocks", {"-forceps2", "-tblocks=2048"},
         {.forcePs2 = 1, .totalPages = 0, .totalBlocks = 2048}},
        {"force PS2 with pages", {"-tpages=100", "-forceps2"},
         {.forcePs2 = 1, .totalPages = 100, .totalBlocks = 0}},
        {"blocks without force", {"-tblocks=2048"}, {.totalBlocks = 2048}},
        {"longest image path kept", {"-make_img=mass:" + longest},
         command(4, {.imagePath = "mass:" + longest})},
        {"longer image path refused, not cut", {"-make_img=mass:" + longest + "y"},
         command(4, {.imagePathTooLong = 1})},
    };
    return cases;
}

class ParseTest : public twk_test::CoreTest {};

TEST_F(ParseTest, CommandLines)
{
    for (const ParseCase &c : parseCases()) {
        SCOPED_TRACE(c.name);
        twk::clearConsoleText();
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
        EXPECT_EQ(twk::eeConsoleText(), e.console);
    }
}

TEST_F(ParseTest, ProgramNameIsNotAnOption)
{
    const char *argv[] = {"-nformat", nullptr};
    parseCommandLine(1, argv);
    EXPECT_EQ(commandLineOptions.command, 0);
}

TEST_F(ParseTest, NoCommandPreparesNothing)
{
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-no_iopreset", "-port=1"}}) {
        twk::clearConsoleText();
        Argv argv(arguments);
        EXPECT_EQ(runCommandLine(argv.argc(), argv.argv(), EDITION_CMD), RUN_NO_COMMAND);
        EXPECT_EQ(twk::eeConsoleText(), "Brak komendy!\n");
    }
    EXPECT_TRUE(twk::iopModuleLoadLog().empty());
    EXPECT_EQ(twk::iopResetCount(), 0);
}

} // namespace
