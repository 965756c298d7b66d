// The platform's entry: settings, boot, the program's main, power-off, and switching off from outside.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "platform/console/pad.h"
#include "platform/console/pad_script.h"
#include "platform/console/power.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_pad.h"
#include "platform/iop/iop_kernel.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;

constexpr const char *VARIABLES[] = {"TARNWICK_PORT0", "TARNWICK_PORT1",   "TARNWICK_HDD",
                                     "TARNWICK_USB",   "TARNWICK_HOST",    "TARNWICK_DISPLAY",
                                     "TARNWICK_PAD",   "TARNWICK_SPEED",   "XDG_DATA_HOME"};
constexpr int PROGRAM_RESULT = 7;
constexpr std::uint64_t HOST_SLEEP_MS = 20;
constexpr int WINDOW_STATUS = 0;
constexpr int INTERRUPTED_STATUS = 2;
// Console time the stand-in card operation holds the driver's I/O lock.
constexpr u32 OPERATION_MICROS = 100000;
constexpr s32 WORKER_PRIORITY = 40;
constexpr u32 WORKER_STACK_BYTES = 0x1000;

// What the programs below saw; reset by each test.
struct Seen {
    bool ran = false;
    bool bootedInMain = false;
    bool afterSwitchOff = false;
    bool operationRunning = false;
    bool operationEnded = false;
    std::vector<std::string> arguments;
    // The cards and the pad as the program last saw them.
    bool port0 = false;
    bool port1 = false;
    bool padPlugged = false;
    std::uint64_t consoleMicros = 0;
};
Seen seen;

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = Seen{};
        for (const char *name : VARIABLES) {
            const char *value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
        ::setenv("TARNWICK_DISPLAY", "headless", 1);
        ::setenv("TARNWICK_PORT0", "", 1);
        ::setenv("TARNWICK_PORT1", "", 1);
        for (const char *name : {"TARNWICK_HDD", "TARNWICK_USB", "TARNWICK_HOST", "TARNWICK_PAD",
                                 "TARNWICK_SPEED"})
            ::unsetenv(name);
    }
    void TearDown() override
    {
        for (const auto &[name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    int run(twk::ProgramMain main, std::vector<std::string> arguments = {"program"})
    {
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        return twk::runConsoleProgram(static_cast<int>(arguments.size()), argv.data(), main);
    }

    TempFolder folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

int printingProgram(int argc, char *argv[])
{
    seen.ran = true;
    seen.bootedInMain = twk::consoleBooted();
    for (int i = 0; i < argc; ++i)
        seen.arguments.push_back(argv[i]);
    eePrintf("twkEE: %s\n", "hello");
    return PROGRAM_RESULT;
}

TEST_F(EntryTest, BootsRunsMainAndPowersOffWithItsResult)
{
    testing::internal::CaptureStdout();
    int status = run(printingProgram, {"program", "-fformat"});
    std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, PROGRAM_RESULT);
    EXPECT_TRUE(seen.bootedInMain);
    EXPECT_EQ(seen.arguments, (std::vector<std::string>{"program", "-fformat"}));
    EXPECT_EQ(echoed, "twkEE: hello\n") << "the program's console is echoed";
    EXPECT_FALSE(twk::consoleBooted());
}

TEST_F(EntryTest, BadSettingIsReportedWithoutRunningMain)
{
    ::setenv("TARNWICK_DISPLAY", "sideways", 1);
    testing::internal::CaptureStderr();
    int status = run(printingProgram);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, twk::EXIT_BAD_SETTING);
    EXPECT_FALSE(seen.ran);
    EXPECT_NE(message.find("TARNWICK_DISPLAY"), std::string::npos) << message;
    EXPECT_FALSE(twk::consoleBooted());
}

// Asks for a switch-off as a closed window does, then calls the platform.
int switchedOffProgram(int, char *[])
{
    twk::requestSwitchOff(WINDOW_STATUS, INTERRUPTED_STATUS);
    eePrintf("stopped here\n");
    seen.afterSwitchOff = true;
    return PROGRAM_RESULT;
}

TEST_F(EntryTest, SwitchOffStopsTheProgramAtItsNextPlatformCall)
{
    testing::internal::CaptureStdout();
    int status = run(switchedOffProgram);
    std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, WINDOW_STATUS);
    EXPECT_FALSE(seen.afterSwitchOff);
    EXPECT_EQ(echoed, "");
    EXPECT_FALSE(twk::consoleBooted());
}

s32 ioSema = -1;

void cardOperation(void *)
{
    iopWaitSema(ioSema);
    iopDelayThread(OPERATION_MICROS);
    seen.operationEnded = true;
    iopSignalSema(ioSema);
    iopExitDeleteThread();
}

// Starts an IOP thread that holds the card driver's I/O lock for a while, as
// the card engine does for an operation, then asks for a switch-off.
int switchedOffDuringOperation(int, char *[])
{
    Driver driver = loadCardDriver();
    ioSema = driver.ioSema();
    onIop([] {
        IopThreadParams params{0, 0, cardOperation, WORKER_STACK_BYTES, WORKER_PRIORITY};
        iopStartThread(iopCreateThread(&params), nullptr);
    });
    seen.operationRunning = twk::cardOperationRunning();
    twk::requestSwitchOff(WINDOW_STATUS, INTERRUPTED_STATUS);
    eePrintf("stopped here\n");
    seen.afterSwitchOff = true;
    return PROGRAM_RESULT;
}

TEST_F(EntryTest, SwitchOffLetsTheCardOperationEndFirst)
{
    testing::internal::CaptureStderr();
    int status = run(switchedOffDuringOperation);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen.operationRunning) << "the operation held the I/O lock";
    EXPECT_TRUE(seen.operationEnded);
    EXPECT_FALSE(seen.afterSwitchOff);
    EXPECT_EQ(status, INTERRUPTED_STATUS);
    EXPECT_NE(message.find("card operation"), std::string::npos) << message;
}

// One look of a program at the platform: notes the cards and the pad, asks
// the pad's state, then pauses a millisecond.
void lookAtCardsAndPad()
{
    seen.port0 = twk::cardInserted(0);
    seen.port1 = twk::cardInserted(1);
    seen.padPlugged = twk::padPlugged();
    eePadGetState(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Prints three lines, then goes on calling the platform (and noting what it
// sees) until the console is switched off.
int scriptedProgram(int, char *[])
{
    eePrintf("one\n");
    eePrintf("two\n");
    eePrintf("one\n");
    for (;;)
        lookAtCardsAndPad();
}

struct ScriptCase {
    const char *name;
    const char *script;
    int status;
};

class EntryScriptTest : public EntryTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(EntryScriptTest, StatusOfTheRun)
{
    const ScriptCase &c = GetParam();
    std::string path = folder.file("run.pad");
    writeFile(path, std::vector<std::uint8_t>(c.script, c.script + std::strlen(c.script)));
    ::setenv("TARNWICK_PAD", path.c_str(), 1);
    ::setenv("TARNWICK_SPEED", "100", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run(scriptedProgram);
    testing::internal::GetCapturedStdout();
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << message;
    if (c.status == twk::EXIT_SCRIPT_STEP_FAILED) {
        EXPECT_NE(message.find("run.pad: line "), std::string::npos) << message;
    }
}

const ScriptCase SCRIPT_CASES[] = {
    {"expects_in_order", "expect one\nexpect two\nexpect one\nquit\n", 0},
    {"the_end_switches_off", "expect two\n", 0},
    {"expect_searches_after_the_last_match", "expect one\nexpect one\nexpect two 5\n",
     twk::EXIT_SCRIPT_STEP_FAILED},
    {"expect_never_printed", "expect three 5\n", twk::EXIT_SCRIPT_STEP_FAILED},
    {"missing_card_file", "insert 1 none.mcr\n", twk::EXIT_SCRIPT_STEP_FAILED},
    {"shot_before_any_frame", "shot x.png\n", twk::EXIT_SCRIPT_STEP_FAILED},
};

INSTANTIATE_TEST_SUITE_P(Cases, EntryScriptTest, ::testing::ValuesIn(SCRIPT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Notes what it sees of the cards and the pad until switched off, and says
// "moved" once port 0 is empty, port 1 holds a card and the pad is out.
int cardWatchingProgram(int, char *[])
{
    bool said = false;
    for (;;) {
        lookAtCardsAndPad();
        if (!said && !seen.port0 && seen.port1 && !seen.padPlugged) {
            eePrintf("moved\n");
            said = true;
        }
    }
}

TEST_F(EntryTest, ScriptMovesCardsAndThePad)
{
    std::string error;
    ASSERT_TRUE(twk::createCardFile(folder.file("a.ps2"), twk::CardKind::PS2, 64, &error)) << error;
    ASSERT_TRUE(twk::createCardFile(folder.file("b.mcr"), twk::CardKind::PSX, 0, &error)) << error;
    ::setenv("TARNWICK_PORT0", folder.file("a.ps2").c_str(), 1);
    // The program is given as long as a loaded host needs to see the moves.
    const char script[] = "pull 0\ninsert 1 b.mcr\nunplug\nexpect moved 100000\n";
    writeFile(folder.file("cards.pad"), std::vector<std::uint8_t>(script, script + sizeof script - 1));
    ::setenv("TARNWICK_PAD", folder.file("cards.pad").c_str(), 1);
    ::setenv("TARNWICK_SPEED", "100", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run(cardWatchingProgram);
    testing::internal::GetCapturedStdout();
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << message;
    EXPECT_FALSE(seen.port0);
    EXPECT_TRUE(seen.port1) << "a relative file is taken from the script's folder";
    EXPECT_FALSE(seen.padPlugged);
}

TEST_F(EntryTest, BadScriptOrSpeedIsABadSetting)
{
    const char script[] = "press CROSS\nwait soon\n";
    writeFile(folder.file("bad.pad"), std::vector<std::uint8_t>(script, script + sizeof script - 1));
    struct {
        const char *variable;
        std::string value;
        std::string message;
    } cases[] = {
        {"TARNWICK_PAD", folder.file("bad.pad"), "TARNWICK_PAD: " + folder.file("bad.pad") + ": line 2: "},
        {"TARNWICK_PAD", folder.file("none.pad"), "TARNWICK_PAD: " + folder.file("none.pad") + ": cannot be read"},
        {"TARNWICK_SPEED", "0", "TARNWICK_SPEED: \"0\" is not a whole number from 1 to 1000"},
        {"TARNWICK_SPEED", "2.5", "TARNWICK_SPEED: \"2.5\""},
        {"TARNWICK_SPEED", "fast", "TARNWICK_SPEED: \"fast\""},
        {"TARNWICK_SPEED", "1001", "TARNWICK_SPEED: \"1001\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv(c.variable, c.value.c_str(), 1);
        testing::internal::CaptureStderr();
        int status = run(printingProgram);
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, twk::EXIT_BAD_SETTING);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        ::unsetenv(c.variable);
    }
    EXPECT_FALSE(seen.ran);
}

// TARNWICK_SPEED=N runs the console's clock N times faster than the host's.
int clockProgram(int, char *[])
{
    std::uint64_t before = twk::consoleClockMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(HOST_SLEEP_MS));
    seen.consoleMicros = twk::consoleClockMicros() - before;
    return 0;
}

TEST_F(EntryTest, SpeedRunsTheClockFaster)
{
    ::setenv("TARNWICK_SPEED", "50", 1);
    ASSERT_EQ(run(clockProgram), 0);
    EXPECT_GE(seen.consoleMicros, HOST_SLEEP_MS * 1000 * 50);
}

} // namespace
