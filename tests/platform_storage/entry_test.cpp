// The platform's entry: settings, boot, the program's main, power-off, and switching off from outside.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/power.h"
#include "platform/ee/ee_console.h"
#include "platform/iop/iop_kernel.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;

constexpr const char *VARIABLES[] = {"TARNWICK_PORT0", "TARNWICK_PORT1", "TARNWICK_HDD",
                                     "TARNWICK_USB",   "TARNWICK_HOST",  "TARNWICK_DISPLAY",
                                     "XDG_DATA_HOME"};
constexpr int PROGRAM_RESULT = 7;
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
        for (const char *name : {"TARNWICK_HDD", "TARNWICK_USB", "TARNWICK_HOST"})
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

} // namespace
