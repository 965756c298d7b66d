// Booting from the TARNWICK_* settings: defaults made on first use, clear refusals of bad ones.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/console/cards.h"
#include "platform/console/machine.h"
#include "platform/console/card_file.h"
#include "storage_test_support.h"
#include "tests/support/cards.h"

namespace {

using namespace storage_test;
namespace fs = std::filesystem;

// Every variable the boot reads, plus XDG_DATA_HOME and HOME, which decide the default data
// folder. SetUp clears all of them, so a value from the shell running the tests cannot change
// which defaults are made or which setting an error names.
constexpr const char *VARIABLES[] = {"TARNWICK_PORT0", "TARNWICK_PORT1", "TARNWICK_HDD",  "TARNWICK_USB",
                                     "TARNWICK_HOST",  "TARNWICK_DISPLAY", "XDG_DATA_HOME", "HOME"};
// The card made when none is configured: 8 MB of PS2 pages.
constexpr std::uint64_t DEFAULT_CARD_SIZE = std::uint64_t{twk::test::PS2_PAGES_8MB} * twk::PS2_RAW_PAGE_SIZE;

// Sets the environment for one test and puts it back afterwards.
class SettingsTest : public ::testing::Test {
protected:
    // Saves each variable before unsetting it. It then points HOME into the temporary folder, so
    // the default data folder is ".../home/.local/share/tarnwick", and makes the display headless.
    void SetUp() override
    {
        for (const char *name : VARIABLES) {
            const char *value = std::getenv(name);
            // An unset variable is kept as nullopt, not as an empty string, because an empty value
            // and an unset one mean different things here: an empty TARNWICK_PORT0 means no card,
            // while an unset one means the default card.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("HOME", folder.file("home").c_str(), 1);
        ::setenv("TARNWICK_DISPLAY", "headless", 1);
    }
    void TearDown() override
    {
        // Powers the console off before restoring the variables, so the next test boots from a
        // console that is off.
        twk::powerOffConsole();
        for (const auto &[name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // The default data folder under the HOME that SetUp sets. It applies only while XDG_DATA_HOME
    // stays unset.
    std::string data() const { return folder.file("home") + "/.local/share/tarnwick"; }

    TempFolder folder;
    // Name and earlier value of each entry of VARIABLES, in that order. TearDown puts each one
    // back or unsets it.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// With nothing set, the boot must create card0.ps2 of DEFAULT_CARD_SIZE, all 0xFF, in port 0 only.
// It must also create the hdd/__common, usb and host folders under the data folder.
TEST_F(SettingsTest, DefaultsNeedNoSetUp)
{
    std::string error;
    ASSERT_TRUE(twk::bootConsoleFromEnvironment(&error)) << error;
    EXPECT_TRUE(twk::consoleBooted());
    EXPECT_TRUE(twk::cardInserted(0));
    EXPECT_FALSE(twk::cardInserted(1));
    EXPECT_EQ(fs::file_size(data() + "/card0.ps2"), DEFAULT_CARD_SIZE);
    std::vector<std::uint8_t> card = twk::cardBytes(0);
    ASSERT_EQ(card.size(), DEFAULT_CARD_SIZE);
    std::vector<std::uint8_t> blank(DEFAULT_CARD_SIZE, 0xFF);
    // An empty description means no byte differs, so a newly made card is all 0xFF.
    EXPECT_EQ(describeDifference(blank.data(), card.data(), card.size()), "");
    for (const char *sub : {"hdd/__common", "usb", "host"})
        EXPECT_TRUE(fs::is_directory(data() + "/" + sub)) << sub;

    // A second run keeps the card that is there.
    twk::powerOffConsole();
    // Two blocks of 0x12 is not the default size. Getting these bytes back shows that the boot
    // used the existing file as it was, neither remaking nor resizing it.
    writeFile(data() + "/card0.ps2", std::vector<std::uint8_t>(2 * twk::PS2_RAW_BLOCK_SIZE, 0x12));
    ASSERT_TRUE(twk::bootConsoleFromEnvironment(&error)) << error;
    EXPECT_EQ(twk::cardBytes(0), std::vector<std::uint8_t>(2 * twk::PS2_RAW_BLOCK_SIZE, 0x12));
}

TEST_F(SettingsTest, XdgDataHomeAndExplicitSettings)
{
    std::string error;
    fs::create_directories(folder.file("disk/__common"));
    fs::create_directories(folder.file("stick"));
    ASSERT_TRUE(twk::createCardFile(folder.file("one.mcr"), twk::CardKind::PSX, 0, &error)) << error;
    ::setenv("XDG_DATA_HOME", folder.file("xdg").c_str(), 1);
    ::setenv("TARNWICK_PORT0", "", 1); // no card
    ::setenv("TARNWICK_PORT1", folder.file("one.mcr").c_str(), 1);
    ::setenv("TARNWICK_HDD", folder.file("disk").c_str(), 1);
    ::setenv("TARNWICK_USB", folder.file("stick").c_str(), 1);
    ::setenv("TARNWICK_HOST", "", 1); // no host
    // Every setting is given, with an empty one meaning none, so the boot needs no default. It
    // must create nothing under either XDG_DATA_HOME or HOME.
    ASSERT_TRUE(twk::bootConsoleFromEnvironment(&error)) << error;
    EXPECT_FALSE(twk::cardInserted(0));
    EXPECT_TRUE(twk::cardInserted(1));
    // Nothing was needed from the data folder.
    EXPECT_FALSE(fs::exists(folder.file("xdg/tarnwick")));
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(SettingsTest, BadSettingsAreRefusedWithTheSettingAndTheProblem)
{
    std::string error;
    std::string odd = folder.file("odd.ps2");
    // 1000 bytes is not a multiple of the 528-byte page (1000 = 528 + 472), so this file is
    // refused as a card.
    writeFile(odd, std::vector<std::uint8_t>(1000, 0));
    std::string busy = folder.file("busy.ps2");
    ASSERT_TRUE(twk::createCardFile(busy, twk::CardKind::PS2, 16, &error)) << error;
    std::string plainFile = folder.file("plain.txt");
    writeFile(plainFile, {'x'});
    // A second descriptor holds a lock on busy.ps2, so the boot finds the file held by another
    // program.
    int holder = ::open(busy.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(twk::test::lockAsAnotherProgram(holder));

    struct Case {
        const char *variable;
        std::string value;
        std::string error;
    };
    // Each case sets one variable to a bad value while the rest keep SetUp's values. A message
    // names the variable first, then the port for card settings, then the path and the problem.
    const Case cases[] = {
        {.variable = "TARNWICK_HDD", .value = folder.file("nowhere"),
         .error = "TARNWICK_HDD: " + folder.file("nowhere") + ": no such folder"},
        {.variable = "TARNWICK_USB", .value = plainFile,
         .error = "TARNWICK_USB: " + plainFile + ": not a folder"},
        {.variable = "TARNWICK_HOST", .value = folder.file("nowhere"),
         .error = "TARNWICK_HOST: " + folder.file("nowhere") + ": no such folder"},
        {.variable = "TARNWICK_DISPLAY", .value = "fullscreen",
         .error = "TARNWICK_DISPLAY: \"fullscreen\" is neither \"window\" nor \"headless\""},
        {.variable = "TARNWICK_PORT0", .value = odd,
         .error = "TARNWICK_PORT0: port 0: " + odd +
                  ": 1000 bytes is not a whole number of 528-byte pages"},
        {.variable = "TARNWICK_PORT1", .value = busy,
         .error = "TARNWICK_PORT1: port 1: " + busy + ": in use by another program"},
        {.variable = "TARNWICK_PORT1", .value = folder.file("none.mcr"),
         .error = "TARNWICK_PORT1: port 1: " + folder.file("none.mcr") +
                  ": No such file or directory"},
        {.variable = "TARNWICK_PORT0", .value = plainFile,
         .error = "TARNWICK_PORT0: port 0: " + plainFile +
                  ": not a card file name (.ps2 for a PS2 card, .mcr for a PSX card, .pda for a "
                  "PocketStation)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        ::setenv(c.variable, c.value.c_str(), 1);
        // A refused boot must leave the console off with no card in port 0, so one case cannot
        // carry into the next.
        EXPECT_FALSE(twk::bootConsoleFromEnvironment(&error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(twk::consoleBooted());
        EXPECT_FALSE(twk::cardInserted(0));
        ::unsetenv(c.variable);
        if (std::string(c.variable) == "TARNWICK_DISPLAY")
            ::setenv("TARNWICK_DISPLAY", "headless", 1);
    }
    ::close(holder);

    // A default card that is not a card is named as the default.
    fs::create_directories(data());
    // With TARNWICK_PORT0 unset, the default card is used. The same size problem is reported, but
    // the message names the default instead of a variable.
    writeFile(data() + "/card0.ps2", std::vector<std::uint8_t>(1000, 0));
    EXPECT_FALSE(twk::bootConsoleFromEnvironment(&error));
    EXPECT_EQ(error, "the default card (TARNWICK_PORT0 is not set): port 0: " + data() +
                         "/card0.ps2: 1000 bytes is not a whole number of 528-byte pages");
    // A default card that is a link to nothing is refused, and nothing is
    // made where it points.
    fs::remove(data() + "/card0.ps2");
    // A link to a missing target. Following it would create target.ps2 outside the data folder, so
    // the boot must refuse, and the check below confirms that nothing was made there.
    fs::create_symlink(folder.file("target.ps2"), data() + "/card0.ps2");
    EXPECT_FALSE(twk::bootConsoleFromEnvironment(&error));
    EXPECT_EQ(error, "the default card (TARNWICK_PORT0 is not set): " + data() +
                         "/card0.ps2: a symbolic link to a missing file; no card is made through it");
    EXPECT_FALSE(fs::exists(folder.file("target.ps2")));

    ::unsetenv("HOME");
    // XDG_DATA_HOME is still unset from SetUp, so with HOME gone as well there is nowhere to put
    // the default data folder.
    EXPECT_FALSE(twk::bootConsoleFromEnvironment(&error));
    EXPECT_EQ(error, "neither XDG_DATA_HOME nor HOME is set, so the default data folder has no place");
}

} // namespace
