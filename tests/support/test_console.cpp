// Test fixtures: a booted console, modules started from files, the card engine bound.
#include "tests/support/test_console.h"

#include "tests/support/files.h"

#include "platform/console/machine.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_modules.h"
#include "platform/ee/ee_pad.h"

namespace twk::test {
namespace {

// The factor passed as the console's clock speed; the header's 100 times faster means one console
// second passes in 10 ms of host time.
constexpr double TEST_CLOCK_SPEED = 100.0;
// The programs' drawing queues.
constexpr u32 ONESHOT_QUEUE_BYTES = 0x100000;
constexpr u32 PERSISTENT_QUEUE_BYTES = 0x40000;
// Loaded by prepareIop in this order; the pad module is among them, and startPadLibrary loads it
// again by the same name.
constexpr const char *ROM_MODULES[] = {"rom0:XSIO2MAN", "rom0:XMCMAN", "rom0:XMCSERV",
                                       "rom0:XPADMAN"};

} // namespace

// Starts from a default ConsoleOptions and changes only these three fields, so every other option
// keeps its default.
ConsoleOptions testConsoleOptions()
{
    ConsoleOptions options;
    options.clockSpeed = TEST_CLOCK_SPEED;
    options.echoConsole = false;
    options.window = false;
    return options;
}

// Keeps the test clock speed of 100 and adds only the stepped clock.
ConsoleOptions steppedTestConsoleOptions()
{
    ConsoleOptions options = testConsoleOptions();
    options.steppedClock = true;
    return options;
}

// A failed boot adds a non-fatal failure and leaves booted_ false; the test goes on, so callers
// check booted() themselves, as SetUp does.
TestConsole::TestConsole(const ConsoleOptions &options)
{
    booted_ = bootConsole(options, &error_);
    if (!booted_)
        ADD_FAILURE() << "console not booted: " << error_;
}

// Only a console that booted is powered off.
TestConsole::~TestConsole()
{
    if (booted_)
        powerOffConsole();
}

::testing::AssertionResult startPadLibrary()
{
    s32 module = eeLoadRomModule("rom0:XPADMAN", 0, nullptr);
    // A module id below 1 fails here, so 0 counts as a failure as well as a negative error.
    if (module < 1)
        return ::testing::AssertionFailure() << "rom0:XPADMAN not loaded: " << module;
    eePadReset();
    s32 started = eePadInit(0);
    // Only an answer of exactly 1 passes; any other value, 0 included, is reported as it came.
    if (started != 1)
        return ::testing::AssertionFailure() << "the pad library answered " << started;
    return ::testing::AssertionSuccess();
}

GkGlobal *initProgramScreen(s32 psm)
{
    GkGlobal *global = gkInitGlobal(GK_MODE_PAL, ONESHOT_QUEUE_BYTES, PERSISTENT_QUEUE_BYTES);
    // On a null record the screen is left as it was and no field is set.
    if (!global)
        return nullptr;
    // These fields are set before gkInitScreen so the screen is built with them; the queue mode
    // and alpha follow it.
    global->zBuffering = 0;
    global->psm = psm;
    global->primAAEnable = 0;
    gkInitScreen(global);
    gkSetQueueMode(global, GK_QUEUE_ONESHOT);
    gkSetPrimAlpha(global, 1);
    return global;
}

s32 spawnIopThread(IopThreadEntry entry, s32 priority, void *arg)
{
    IopThreadParams params = {IOP_THREAD_ATTR_C, IOP_THREAD_OPTION_NONE, entry, THREAD_STACK,
                              priority};
    s32 id = iopCreateThread(&params);
    // The thread is started only when creation gave a positive id; 0 or a negative refusal is
    // returned unstarted.
    if (id > 0)
        iopStartThread(id, arg);
    return id;
}

bool prepareIop(std::string *error)
{
    // RPC is set up before any module load goes through the loader.
    eeRpcInit(0);
    for (const char *path : ROM_MODULES) {
        // Only a negative answer fails here, so a result of 0 passes, unlike startPadLibrary and
        // loadDeviceStandIns.
        if (eeLoadRomModule(path, 0, nullptr) < 0) {
            if (error)
                *error = std::string(path) + ": not loaded";
            return false;
        }
    }
    // Both patches go in after the ROM modules and before iomanX, which is the one module here
    // loaded from a memory buffer.
    eeApplyLoadFromMemoryPatch();
    eeApplyAnyPathPatch();
    EeModuleImage iomanx = eeModuleIomanx();
    s32 result = 0;
    // Only the loader's id is checked; the module's own start result in result is not looked at.
    if (eeLoadModuleBuffer(iomanx.bytes, iomanx.size, 0, nullptr, &result) < 0) {
        if (error)
            *error = "iomanX: not loaded";
        return false;
    }
    return true;
}

bool loadDeviceStandIns(std::string *error)
{
    const struct {
        EeModuleImage (*image)(void);
        const char *name;
    } STAND_INS[] = {
        {eeModuleUsbd, "usbd"}, {eeModuleUsbMass, "usbmass"}, {eeModuleDev9, "dev9"},
        {eeModuleAta, "ata"},   {eeModuleHdd, "hdd"},         {eeModulePfs, "pfs"},
        {eeModuleFileXio, "fileXio"},
    };
    for (const auto &standIn : STAND_INS) {
        EeModuleImage image = standIn.image();
        s32 result = -1;
        if (eeLoadModuleBuffer(image.bytes, image.size, 0, nullptr, &result) < 1) {
            if (error)
                *error = std::string(standIn.name) + ": not loaded";
            return false;
        }
    }
    return true;
}

s32 loadModuleFile(const std::string &path, const std::string &args, s32 *moduleResult,
                   std::string *error)
{
    std::vector<u8> image = readFile(path);
    // An empty file is treated like an unreadable one: -1 without calling the loader.
    if (image.empty()) {
        if (error)
            *error = path + ": cannot be read";
        return -1;
    }
    // No arguments pass null and size 0; otherwise the size excludes std::string's closing NUL, so
    // "a\0b" passes 3 bytes.
    s32 id = eeLoadModuleBuffer(image.data(), u32(image.size()), s32(args.size()),
                                args.empty() ? nullptr : args.data(), moduleResult);
    // The error is set only for a negative id; 0 comes back with *error untouched.
    if (id < 0 && error)
        *error = path + ": the loader answered " + std::to_string(id);
    return id;
}

std::string cardEnginePath() { return std::string(TWK_BIN_DIR) + "/tarnwick_iop.so"; }

bool RpcClient::bind(u32 serverId)
{
    pollUntil([&] { return eeRpcBind(&client, serverId) <= 0; });
    // Success is judged by the client having a server, not by the last answer of eeRpcBind.
    return client.server != nullptr;
}

s32 RpcClient::call(s32 function, const void *send, s32 sendSize, void *receive, s32 receiveSize)
{
    return eeRpcCall(&client, function, 0, send, sendSize, receive, receiveSize);
}

u32 CardEngineTest::engineServerId() const { return CARD_RPC_SERVER_ID; }

void CardEngineTest::SetUp()
{
    console = std::make_unique<TestConsole>(consoleOptions());
    // A failed ASSERT returns from SetUp at once, so beforeEngine and the engine load are skipped.
    ASSERT_TRUE(console->booted()) << console->error();
    beforeEngine();
    // A fatal failure inside beforeEngine returns only from beforeEngine itself, so it is checked
    // here before preparing the IOP.
    if (HasFatalFailure())
        return;
    std::string error;
    ASSERT_TRUE(prepareIop(&error)) << error;
    s32 moduleResult = -1;
    ASSERT_GT(loadModuleFile(enginePath(), "", &moduleResult, &error), 0) << error;
    // The module must have loaded (id above 0) and its start must have answered 0.
    ASSERT_EQ(moduleResult, 0) << enginePath() << " did not stay resident";
    ASSERT_TRUE(engine.bind(engineServerId())) << "server " << std::hex << engineServerId()
                                               << " not registered";
}

// Destroying the console powers it off; the engine client is not reset.
void CardEngineTest::TearDown() { console.reset(); }

s32 CardEngineTest::callRpc(s32 function, const void *send, s32 sendSize, void *receive,
                            s32 receiveSize)
{
    return engine.call(function, send, sendSize, receive, receiveSize);
}

} // namespace twk::test

bool operator==(const CardOpStatus &a, const CardOpStatus &b)
{
    // Equality covers only these three fields.
    return a.progress == b.progress && a.finished == b.finished && a.failed == b.failed;
}

std::ostream &operator<<(std::ostream &out, const CardOpStatus &s)
{
    return out << "{" << s.progress << ", " << s.finished << ", " << s.failed << "}";
}
