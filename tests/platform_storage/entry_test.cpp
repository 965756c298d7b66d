// The platform's entry: settings, boot, the program's main, power-off, and switching off from outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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
#include "platform/ee/ee_graphics.h"
#include "platform/ee/ee_pad.h"
#include "platform/iop/iop_kernel.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;

constexpr const char *VARIABLES[] = {"TARNWICK_PORT0", "TARNWICK_PORT1",   "TARNWICK_HDD",
                                     "TARNWICK_USB",   "TARNWICK_HOST",    "TARNWICK_DISPLAY",
                                     "TARNWICK_PAD",   "TARNWICK_SPEED",   "XDG_DATA_HOME",
                                     "DISPLAY",        "WAYLAND_DISPLAY",  "XDG_RUNTIME_DIR"};
constexpr int PROGRAM_RESULT = 7;
constexpr std::uint64_t HOST_SLEEP_MS = 20;
constexpr int WINDOW_STATUS = 0;
constexpr int INTERRUPTED_STATUS = 2;
// Console time between the stand-in card operation's looks at the switch-off.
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
    // Runs the program with the pad script at scriptPath, the clock 100 times
    // faster, its console kept off the test's output; what it printed on
    // standard error goes to *message.
    int runScripted(twk::ProgramMain main, const std::string &scriptPath, std::string *message)
    {
        ::setenv("TARNWICK_PAD", scriptPath.c_str(), 1);
        ::setenv("TARNWICK_SPEED", "100", 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = run(main);
        testing::internal::GetCapturedStdout();
        *message = testing::internal::GetCapturedStderr();
        return status;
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

// Holds the I/O lock until the program, stopped by the switch-off, waits for it.
void cardOperation(void *)
{
    iopWaitSema(ioSema);
    while (!twk::switchOffWaitsForCardOperation())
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

// A library's exit() while the program runs (Xlib's error handlers call it
// on the EE thread): a card operation under way ends first, and the status
// says so; with none, the exit's own status. Never the abort of a teardown
// that meets the console's threads still running.
constexpr int LIBRARY_EXIT_STATUS = 1;

// Holds the I/O lock until a switch-off is asked for, then lets go, saying so.
void cardOperationUntilSwitchOff(void *)
{
    iopWaitSema(ioSema);
    while (!twk::switchOffRequested())
        iopDelayThread(OPERATION_MICROS);
    std::fprintf(stderr, "the operation ended\n");
    iopSignalSema(ioSema);
    iopExitDeleteThread();
}

int exitingDuringOperation(int, char *[])
{
    Driver driver = loadCardDriver();
    ioSema = driver.ioSema();
    onIop([] {
        IopThreadParams params{0, 0, cardOperationUntilSwitchOff, WORKER_STACK_BYTES,
                               WORKER_PRIORITY};
        iopStartThread(iopCreateThread(&params), nullptr);
    });
    // Had the stand-in operation not started, the program would not die.
    if (!twk::cardOperationRunning())
        return PROGRAM_RESULT;
    std::exit(LIBRARY_EXIT_STATUS);
}

int exitingAtRest(int, char *[])
{
    eePrintf("at rest\n");
    std::exit(LIBRARY_EXIT_STATUS);
}

TEST_F(EntryTest, AnExitWhileTheProgramRunsLetsTheCardOperationEndFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run(exitingDuringOperation), ::testing::ExitedWithCode(INTERRUPTED_STATUS),
                "switching off once the card operation has ended\n(.|\n)*the operation ended\n");
    EXPECT_EXIT(run(exitingAtRest), ::testing::ExitedWithCode(LIBRARY_EXIT_STATUS), "");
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

// exit() on a thread of the program other than its EE thread: an IOP thread
// (the card engine's), the pad script's, or any other. The console powers off
// without any thread joining itself, the card keeps the frame written to it,
// and the process ends with the exit's status.
constexpr int THREAD_EXIT_STATUS = 5;
constexpr u32 WRITTEN_FRAME = 3;
constexpr std::uint8_t WRITTEN_BYTE = 0x5A;

enum class ExitingThread { Iop, PadScript, Other };
ExitingThread exitingThread;

// Writes the frame on an IOP thread. The exit() on the IOP thread comes with
// the write still pending, before the thread gives the core up.
void writeFrame()
{
    Driver driver = loadCardDriver();
    onIop([driver] {
        driver.detect(0, 0);
        driver.detect(0, 0);
        std::vector<std::uint8_t> frame(PSX_FRAME_SIZE, WRITTEN_BYTE);
        driver.writeFrame(0, 0, WRITTEN_FRAME, frame.data(), 0);
        if (exitingThread == ExitingThread::Iop)
            std::exit(THREAD_EXIT_STATUS);
    });
}

// The pad script's runner exits before its second step, once the program
// has said "written"; another thread exits at once, while the program goes
// on calling the console.
int writingThenExitingElsewhere(int, char *[])
{
    writeFrame();
    if (exitingThread == ExitingThread::Other)
        std::thread([] { std::exit(THREAD_EXIT_STATUS); }).detach();
    eePrintf("written\n");
    for (;;)
        lookAtCardsAndPad();
}

TEST_F(EntryTest, AnExitOnAnotherThreadKeepsTheCardsAndEndsCleanly)
{
    // The death test's child runs this test again, with a folder of its own:
    // the card's path reaches it in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *const cardVariable = "TWK_TEST_EXIT_CARD";
    const char *shared = std::getenv(cardVariable);
    const std::string card = shared ? shared : folder.file("card.mcr");
    if (!shared) {
        std::string error;
        ASSERT_TRUE(twk::createCardFile(card, twk::CardKind::PSX, 0, &error)) << error;
        ::setenv(cardVariable, card.c_str(), 1);
    }
    ::setenv("TARNWICK_PORT0", card.c_str(), 1);
    const std::string script = "expect written 100000\nwait 1\n";
    writeFile(folder.file("exit.pad"), std::vector<std::uint8_t>(script.begin(), script.end()));
    const struct {
        const char *name;
        ExitingThread thread;
    } cases[] = {
        {.name = "an IOP thread", .thread = ExitingThread::Iop},
        {.name = "the pad script's", .thread = ExitingThread::PadScript},
        {.name = "another thread", .thread = ExitingThread::Other},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        exitingThread = c.thread;
        if (c.thread == ExitingThread::PadScript) {
            ::setenv("TARNWICK_PAD", folder.file("exit.pad").c_str(), 1);
            std::shared_ptr<int> steps = std::make_shared<int>(0);
            twk::padScriptBeforeEachStep([steps] {
                if (++*steps == 2)
                    std::exit(THREAD_EXIT_STATUS);
            });
        } else {
            ::unsetenv("TARNWICK_PAD");
            twk::padScriptBeforeEachStep({});
        }
        writeFile(card, std::vector<std::uint8_t>(PSX_CARD_SIZE, 0));
        EXPECT_EXIT(
            {
                testing::internal::CaptureStdout();
                run(writingThenExitingElsewhere);
            },
            ::testing::ExitedWithCode(THREAD_EXIT_STATUS), "");
        std::vector<std::uint8_t> bytes = readFile(card);
        ASSERT_EQ(bytes.size(), std::size_t{PSX_CARD_SIZE});
        EXPECT_EQ(describeDifference(std::vector<std::uint8_t>(PSX_FRAME_SIZE, WRITTEN_BYTE),
                                     std::vector<std::uint8_t>(
                                         bytes.begin() + WRITTEN_FRAME * PSX_FRAME_SIZE,
                                         bytes.begin() + (WRITTEN_FRAME + 1) * PSX_FRAME_SIZE)),
                  "");
    }
    twk::padScriptBeforeEachStep({});
    ::unsetenv(cardVariable);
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
void PrintTo(const ScriptCase &c, std::ostream *out) { *out << c.name; }

class EntryScriptTest : public EntryTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(EntryScriptTest, StatusOfTheRun)
{
    const ScriptCase &c = GetParam();
    std::string path = folder.file("run.pad");
    writeFile(path, std::vector<std::uint8_t>(c.script, c.script + std::strlen(c.script)));
    std::string message;
    int status = runScripted(scriptedProgram, path, &message);
    EXPECT_EQ(status, c.status) << message;
    if (c.status == twk::EXIT_SCRIPT_STEP_FAILED) {
        EXPECT_NE(message.find("run.pad: line "), std::string::npos) << message;
    }
}

const ScriptCase SCRIPT_CASES[] = {
    // The program is given as long as a loaded host needs to print its lines.
    {.name = "expects_in_order",
     .script = "expect one 100000\nexpect two 100000\nexpect one 100000\nquit\n", .status = 0},
    {.name = "the_end_switches_off", .script = "expect two 100000\n", .status = 0},
    {.name = "expect_searches_after_the_last_match",
     .script = "expect one\nexpect one\nexpect two 5\n", .status = twk::EXIT_SCRIPT_STEP_FAILED},
    {.name = "expect_never_printed", .script = "expect three 5\n",
     .status = twk::EXIT_SCRIPT_STEP_FAILED},
    {.name = "missing_card_file", .script = "insert 1 none.mcr\n",
     .status = twk::EXIT_SCRIPT_STEP_FAILED},
    {.name = "shot_before_any_frame", .script = "shot x.png\n",
     .status = twk::EXIT_SCRIPT_STEP_FAILED},
    // An unplugged pad is never read: the press fails rather than waiting for ever.
    {.name = "press_while_unplugged", .script = "unplug\npress CROSS\n",
     .status = twk::EXIT_SCRIPT_STEP_FAILED},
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
    std::string message;
    int status = runScripted(cardWatchingProgram, folder.file("cards.pad"), &message);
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
        // The display for a window: DISPLAY's value, none when null. No
        // Wayland display answers.
        const char *display = nullptr;
    } cases[] = {
        {.variable = "TARNWICK_PAD", .value = folder.file("bad.pad"),
         .message = "TARNWICK_PAD: " + folder.file("bad.pad") + ": line 2: "},
        {.variable = "TARNWICK_PAD", .value = folder.file("none.pad"),
         .message = "TARNWICK_PAD: " + folder.file("none.pad") + ": cannot be read"},
        {.variable = "TARNWICK_SPEED", .value = "0",
         .message = "TARNWICK_SPEED: \"0\" is not a whole number from 1 to 1000"},
        {.variable = "TARNWICK_SPEED", .value = "2.5", .message = "TARNWICK_SPEED: \"2.5\""},
        {.variable = "TARNWICK_SPEED", .value = "fast", .message = "TARNWICK_SPEED: \"fast\""},
        {.variable = "TARNWICK_SPEED", .value = "1001", .message = "TARNWICK_SPEED: \"1001\""},
        // A window asked for where none can open: the program would run on
        // with no screen and no keys.
        {.variable = "TARNWICK_DISPLAY", .value = "window",
         .message = "TARNWICK_DISPLAY: \"window\", but there is no display (DISPLAY and "
                    "WAYLAND_DISPLAY are not set)\n"},
        {.variable = "TARNWICK_DISPLAY", .value = "window",
         .message = "TARNWICK_DISPLAY: \"window\", but no window can be opened: ",
         .display = ":65000"}, // no X server takes connections there
        // Not set, with a display named that nobody answers: the window that
        // this chooses is refused as one asked for.
        {.variable = "TARNWICK_DISPLAY", .value = "",
         .message = "TARNWICK_DISPLAY: not set, so a window on the display named, but no window "
                    "can be opened: ",
         .display = ":65000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value + (c.display ? std::string(" on ") + c.display : ""));
        if (c.display)
            ::setenv("DISPLAY", c.display, 1);
        else
            ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        ::setenv(c.variable, c.value.c_str(), 1);
        testing::internal::CaptureStderr();
        int status = run(printingProgram);
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, twk::EXIT_BAD_SETTING);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        if (c.display) {
            EXPECT_NE(message.find(std::string("(DISPLAY=\"") + c.display + "\")\n"),
                      std::string::npos)
                << message;
        }
        ::unsetenv(c.variable);
    }
    EXPECT_FALSE(seen.ran);
}

// A script that is no regular file, or too large, or with a line too long, is
// refused before anything runs; what is quoted of it has its control bytes
// escaped.
struct BadScriptCase {
    const char *name;
    // Makes the script in the folder: its path.
    std::string (*make)(const TempFolder &folder);
    // What the message says after "TARNWICK_PAD: PATH: ".
    std::string why;
};
void PrintTo(const BadScriptCase &c, std::ostream *out) { *out << c.name; }

std::string scriptOf(const TempFolder &folder, const std::string &text)
{
    std::string path = folder.file("bad.pad");
    writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
}

const BadScriptCase BAD_SCRIPT_CASES[] = {
    {.name = "fifo",
     .make = [](const TempFolder &folder) {
         std::string path = folder.file("fifo.pad");
         ::mkfifo(path.c_str(), 0600);
         return path;
     },
     .why = "not a regular file"},
    {.name = "folder",
     .make = [](const TempFolder &folder) {
         std::string path = folder.file("folder.pad");
         std::filesystem::create_directory(path);
         return path;
     },
     .why = "not a regular file"},
    {.name = "device", .make = [](const TempFolder &) { return std::string("/dev/zero"); },
     .why = "not a regular file"},
    // Blank lines, every one of them harmless but for their number.
    {.name = "too_large",
     .make = [](const TempFolder &folder) {
         return scriptOf(folder, std::string(twk::PAD_SCRIPT_SIZE_LIMIT + 1, '\n'));
     },
     .why = "larger than " + std::to_string(twk::PAD_SCRIPT_SIZE_LIMIT) + " bytes"},
    {.name = "line_too_long",
     .make = [](const TempFolder &folder) {
         return scriptOf(folder, "press CROSS\n\n# " +
                                     std::string(twk::PAD_SCRIPT_LINE_LIMIT - 1, 'x') + "\n");
     },
     .why = "line 3: longer than " + std::to_string(twk::PAD_SCRIPT_LINE_LIMIT) + " bytes"},
    {.name = "control_bytes",
     .make = [](const TempFolder &folder) { return scriptOf(folder, "press CROSS\a\x1b[2J\n"); },
     .why = "line 1: \"CROSS\\x07\\x1b[2J\" is not a button"},
};

class EntryBadScriptTest : public EntryTest, public ::testing::WithParamInterface<BadScriptCase> {};

TEST_P(EntryBadScriptTest, IsABadSettingAndNothingRuns)
{
    const BadScriptCase &c = GetParam();
    std::string path = c.make(folder);
    ::setenv("TARNWICK_PAD", path.c_str(), 1);
    testing::internal::CaptureStderr();
    int status = run(printingProgram);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, twk::EXIT_BAD_SETTING);
    EXPECT_FALSE(seen.ran);
    EXPECT_NE(message.find("TARNWICK_PAD: " + path + ": " + c.why + "\n"), std::string::npos)
        << message;
    EXPECT_EQ(message.find_first_of("\a\x1b"), std::string::npos) << "no control byte printed";
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryBadScriptTest, ::testing::ValuesIn(BAD_SCRIPT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EntryTest, AFailedStepQuotesTheStartOfItsLineEscaped)
{
    const std::string start = "expect one\a";
    const std::string script = start + std::string(100, 'y') + " 5\n";
    std::string path = scriptOf(folder, script);
    std::string message;
    int status = runScripted(scriptedProgram, path, &message);
    EXPECT_EQ(status, twk::EXIT_SCRIPT_STEP_FAILED) << message;
    const std::string quoted =
        "expect one\\x07" + std::string(twk::PAD_SCRIPT_QUOTE_LIMIT - start.size(), 'y') + "...";
    EXPECT_NE(message.find(path + ": line 1: " + quoted + ": not printed within 5 vertical blanks\n"),
              std::string::npos)
        << message;
}

// Shows a frame, says "shown", then goes on showing frames until switched off.
int showingProgram(int, char *[])
{
    GkGlobal *global = twk::test::initProgramScreen();
    if (!global)
        return PROGRAM_RESULT;
    gkClear(global, gkColour(0, 40, 90, 0x80));
    gkSyncFlip(global);
    gkQueueExecute(global);
    gkSyncFlip(global);
    eePrintf("shown\n");
    for (;;) {
        gkSyncFlip(global);
        gkQueueExecute(global);
    }
}

// A shot writes a new or a regular file only: never a card file in a port (by
// any name), nor one another program holds locked as its card, nor anything
// but a regular file. A refused shot ends the run as a missed expect does,
// and leaves the file as it was.
struct ShotCase {
    const char *name;
    // The shot's file, made in the folder beside card.ps2 (in port 0) and
    // other.ps2 (locked by another program).
    std::string (*target)(const TempFolder &folder);
    int status;
    const char *why; // the end of the message of a refused shot
};
void PrintTo(const ShotCase &c, std::ostream *out) { *out << c.name; }

const std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t OLD_PICTURE_BYTES = std::size_t{4} << 20; // more than a frame's PNG

const ShotCase SHOT_CASES[] = {
    {.name = "card_in_port",
     .target = [](const TempFolder &folder) { return folder.file("card.ps2"); },
     .status = twk::EXIT_SCRIPT_STEP_FAILED, .why = "the card file in port 0"},
    {.name = "symbolic_link_to_the_card",
     .target = [](const TempFolder &folder) {
         std::string path = folder.file("link.png");
         ::symlink("card.ps2", path.c_str());
         return path;
     },
     .status = twk::EXIT_SCRIPT_STEP_FAILED, .why = "the card file in port 0"},
    {.name = "hard_link_to_the_card",
     .target = [](const TempFolder &folder) {
         std::string path = folder.file("hard.png");
         ::link(folder.file("card.ps2").c_str(), path.c_str());
         return path;
     },
     .status = twk::EXIT_SCRIPT_STEP_FAILED, .why = "the card file in port 0"},
    {.name = "card_of_another_program",
     .target = [](const TempFolder &folder) { return folder.file("other.ps2"); },
     .status = twk::EXIT_SCRIPT_STEP_FAILED, .why = "in use by another program"},
    {.name = "fifo",
     .target = [](const TempFolder &folder) {
         std::string path = folder.file("fifo.png");
         ::mkfifo(path.c_str(), 0600);
         return path;
     },
     .status = twk::EXIT_SCRIPT_STEP_FAILED, .why = "not a regular file"},
    {.name = "folder",
     .target = [](const TempFolder &folder) {
         std::string path = folder.file("folder.png");
         std::filesystem::create_directory(path);
         return path;
     },
     .status = twk::EXIT_SCRIPT_STEP_FAILED, .why = "not a regular file"},
    {.name = "device", .target = [](const TempFolder &) { return std::string("/dev/null"); },
     .status = twk::EXIT_SCRIPT_STEP_FAILED, .why = "not a regular file"},
    // Root's open would write it: the mode bits decide.
    {.name = "read_only_old_file",
     .target = [](const TempFolder &folder) {
         std::string path = folder.file("kept.png");
         writeFile(path, std::vector<std::uint8_t>(OLD_PICTURE_BYTES, 'x'));
         ::chmod(path.c_str(), 0444);
         return path;
     },
     .status = twk::EXIT_SCRIPT_STEP_FAILED,
     .why = "Permission denied: read-only (mode 0444), never written as a picture"},
    {.name = "new_file", .target = [](const TempFolder &folder) { return folder.file("new.png"); },
     .status = 0, .why = ""},
    {.name = "longer_old_file",
     .target = [](const TempFolder &folder) {
         std::string path = folder.file("old.png");
         writeFile(path, std::vector<std::uint8_t>(OLD_PICTURE_BYTES, 'x'));
         return path;
     },
     .status = 0, .why = ""},
};

class EntryShotTest : public EntryTest, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(EntryShotTest, WritesOnlyANewOrRegularFile)
{
    const ShotCase &c = GetParam();
    std::string error;
    ASSERT_TRUE(twk::createCardFile(folder.file("card.ps2"), twk::CardKind::PS2, 64, &error)) << error;
    ASSERT_TRUE(twk::createCardFile(folder.file("other.ps2"), twk::CardKind::PS2, 64, &error))
        << error;
    // Another program's port holds other.ps2.
    int otherProgram = ::open(folder.file("other.ps2").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(otherProgram, 0);
    ASSERT_TRUE(twk::test::lockAsAnotherProgram(otherProgram));
    const std::vector<std::uint8_t> card = readFile(folder.file("card.ps2"));
    const std::vector<std::uint8_t> other = readFile(folder.file("other.ps2"));
    std::string target = c.target(folder);
    const bool regular = std::filesystem::is_regular_file(target);
    const std::vector<std::uint8_t> before = regular ? readFile(target) : std::vector<std::uint8_t>{};
    // The program is given as long as a loaded, instrumented host needs to
    // show its first frame.
    std::string script = "expect shown 100000\nshot " + target + "\n";
    writeFile(folder.file("shot.pad"), std::vector<std::uint8_t>(script.begin(), script.end()));
    ::setenv("TARNWICK_PORT0", folder.file("card.ps2").c_str(), 1);
    std::string message;
    int status = runScripted(showingProgram, folder.file("shot.pad"), &message);
    ::close(otherProgram);

    EXPECT_EQ(status, c.status) << message;
    EXPECT_TRUE(readFile(folder.file("card.ps2")) == card) << "the card keeps every byte";
    EXPECT_TRUE(readFile(folder.file("other.ps2")) == other) << "so does the other program's";
    if (c.status != 0) {
        EXPECT_NE(message.find("shot.pad: line 2: shot "), std::string::npos) << message;
        EXPECT_NE(message.find(std::string(": ") + c.why), std::string::npos) << message;
        if (regular) {
            EXPECT_TRUE(readFile(target) == before) << "the refused file keeps every byte";
        }
        return;
    }
    // One whole picture, nothing of what the file held before.
    std::vector<std::uint8_t> picture = readFile(target);
    ASSERT_GT(picture.size(), sizeof PNG_SIGNATURE);
    EXPECT_TRUE(std::equal(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE, picture.begin()));
    const std::string end = "IEND";
    EXPECT_TRUE(std::equal(end.begin(), end.end(), picture.end() - 8)) << "ends with its last chunk";
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryShotTest, ::testing::ValuesIn(SHOT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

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
