// Test fixtures: a booted console, modules started from files, the card engine bound.
//
// A test that drives the card engine derives from CardEngineTest: SetUp boots
// a console (clock 100 times faster, no echo), runs beforeEngine() (insert
// cards there), prepares the IOP as the EE programs do, starts the engine
// module from its built file and binds its server; TearDown powers off.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "common/types.h"
#include "platform/console/console.h"
#include "platform/ee/ee_graphics.h"
#include "platform/ee/ee_rpc.h"
#include "platform/iop/iop_kernel.h"
#include "tests/support/bytes.h"

namespace twk::test {

// Clock 100 times faster than the host's, consoles not echoed, headless.
ConsoleOptions testConsoleOptions();
// The same with a stepped clock: console time passes only when the EE waits
// for a vertical blank, the IOP is idle or a test moves it, so what depends
// on time sees the same frames whatever the host's load.
ConsoleOptions steppedTestConsoleOptions();

// A console booted for the lifetime of the object, powered off at its end.
class TestConsole {
public:
    explicit TestConsole(const ConsoleOptions &options = testConsoleOptions());
    ~TestConsole();
    TestConsole(const TestConsole &) = delete;
    TestConsole &operator=(const TestConsole &) = delete;

    bool booted() const { return booted_; }
    const std::string &error() const { return error_; }

private:
    bool booted_ = false;
    std::string error_;
};

// The screen as the programs set it up (PAL, no Z buffer, one-shot queue,
// primitive alpha on) with frames of the given pixel format: the kit's
// record, or null when the kit gives none.
GkGlobal *initProgramScreen(s32 psm = GK_PSM_CT24);

// Loads the pad module and starts the pad library, as the programs do;
// a failure names the step that failed.
::testing::AssertionResult startPadLibrary();

// The stack of a thread that a test starts on the IOP.
constexpr u32 THREAD_STACK = 0x1000;
// Creates and starts a thread, from an IOP thread: its id, or the kernel's
// refusal (not started).
s32 spawnIopThread(IopThreadEntry entry, s32 priority, void *arg);

// Prepares the IOP as the EE programs do, without resets: RPC, the four ROM
// modules, both loading patches, the iomanX stand-in.
bool prepareIop(std::string *error);
// Starts the device stand-ins in the order the EE programs load them: USB
// mass storage, the hard disk's chain (dev9, ata, hdd, pfs), then fileXio.
// False with *error naming the first one not loaded.
bool loadDeviceStandIns(std::string *error);
// Starts a loadable module from a file as from EE memory, with the argument
// bytes given (NUL-separated strings). Returns the loader's result: the
// module id, or negative with *error set.
s32 loadModuleFile(const std::string &path, const std::string &args, s32 *moduleResult,
                   std::string *error);
// The built card engine module: ${TWK_BIN_DIR}/tarnwick_iop.so.
std::string cardEnginePath();

// An EE RPC client.
class RpcClient {
public:
    // True once bound to a server the IOP knows.
    bool bind(u32 serverId);
    s32 call(s32 function, const void *send, s32 sendSize, void *receive, s32 receiveSize);
    EeRpcClient client{};
};

class CardEngineTest : public ::testing::Test {
protected:
    virtual ConsoleOptions consoleOptions() const { return testConsoleOptions(); }
    // Runs on the booted console before the IOP is prepared.
    virtual void beforeEngine() {}
    virtual std::string enginePath() const { return cardEnginePath(); }
    virtual u32 engineServerId() const;

    void SetUp() override;
    void TearDown() override;

    // One blocking call on the engine's server.
    s32 callRpc(s32 function, const void *send, s32 sendSize, void *receive, s32 receiveSize);

    std::unique_ptr<TestConsole> console;
    RpcClient engine;
};

} // namespace twk::test

// Found by argument lookup: the record lives in the global namespace.
bool operator==(const CardOpStatus &a, const CardOpStatus &b);
std::ostream &operator<<(std::ostream &out, const CardOpStatus &s);
