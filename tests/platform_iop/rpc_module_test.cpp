// RPC between the processors and module loading, over a small test module
// started from memory as the EE programs start theirs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/machine.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_modules.h"
#include "platform/ee/ee_pad.h"
#include "platform/ee/ee_rpc.h"
#include "platform/iop/iop_library.h"
#include "tests/platform_iop/test_module.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace twk::test {
namespace {

// The reset image every test here passes to eeIopReset; the service log test expects it echoed
// after the call's name.
constexpr char REBOOT_IMAGE[] = "rom0:UDNL rom0:EELOADCNF";
// Fill byte for receive buffers, so any byte a reply did not write can still be recognised
// afterwards.
constexpr u8 UNTOUCHED = 0xAA;

// The shared fixture, pointed at the test module instead of the card engine.
class TestModuleTest : public CardEngineTest {
protected:
    // The same path the reset tests below load again by hand, once prepareIop has run.
    std::string enginePath() const override { return TWK_TEST_MODULE; }
    // The id that serverThread in the test module registers, and the one the tests bind again
    // after a reset.
    u32 engineServerId() const override { return TEST_SERVER_ID; }
};

// Bytes counting up from first, wrapping modulo 256 through the u8 cast: counting(4) is {1, 2, 3,
// 4}, and counting(TEST_BUFFER_SIZE) ends with 61, 62, 63, 64.
std::vector<u8> counting(size_t size, u8 first = 1)
{
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = u8(first + i);
    return bytes;
}

// Each case sends c.send to one dispatch function and then checks the whole 24-byte receive
// buffer. Bytes past the reply must still be UNTOUCHED, and the send buffer must come back
// unchanged.
TEST_F(TestModuleTest, CallsCopyTheBytesBothWays)
{
    struct Case {
        const char *name;
        s32 function;
        std::vector<u8> send;
        s32 receiveSize;
        std::vector<u8> expected; // the whole 24-byte EE receive buffer afterwards
    };
    // Pads an expected reply head to 24 bytes with UNTOUCHED, so untouched({}) means that no byte
    // of the receive buffer may change.
    auto untouched = [](std::vector<u8> head) {
        head.resize(24, UNTOUCHED);
        return head;
    };
    // Fills the server's whole 64-byte buffer, so TEST_TAIL, which replies from offset
    // TEST_BUFFER_SIZE - 4, returns bytes 61..64. Although 16 bytes are asked for, only those 4
    // arrive, because the reply ends at the buffer's end.
    std::vector<u8> tailOfBuffer = counting(TEST_BUFFER_SIZE);
    // In "no reply address" dispatch returns nullptr, and in "nothing asked" receiveSize is 0; in
    // both cases nothing is copied back.
    const Case cases[] = {
        {.name = "echo", .function = TEST_ECHO, .send = counting(16), .receiveSize = 16,
         .expected = untouched(counting(16))},
        {.name = "reverse", .function = TEST_REVERSE, .send = {1, 2, 3, 4, 5}, .receiveSize = 5,
         .expected = untouched({5, 4, 3, 2, 1})},
        {.name = "fewer bytes asked than sent", .function = TEST_ECHO, .send = counting(16),
         .receiveSize = 4, .expected = untouched(counting(4))},
        {.name = "no reply address", .function = TEST_NO_REPLY, .send = counting(16),
         .receiveSize = 16, .expected = untouched({})},
        {.name = "nothing asked", .function = TEST_ECHO, .send = counting(16), .receiveSize = 0,
         .expected = untouched({})},
        {.name = "reply read only to the buffer's end", .function = TEST_TAIL, .send = tailOfBuffer,
         .receiveSize = 16, .expected = untouched({61, 62, 63, 64})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so that the check below can compare it with c.send and catch any write into the
        // EE's send buffer.
        std::vector<u8> sent = c.send;
        std::vector<u8> receive(24, UNTOUCHED);
        EXPECT_EQ(callRpc(c.function, sent.data(), s32(sent.size()), receive.data(), c.receiveSize), 0);
        EXPECT_TRUE(bytesEqual(c.expected, receive));
        EXPECT_TRUE(bytesEqual(c.send, sent)) << "the EE's send buffer changed";
    }

    // 65 bytes, one more than the server's buffer: the call must fail with a negative result and
    // leave the receive buffer as it was.
    std::vector<u8> tooLong = counting(TEST_BUFFER_SIZE + 1);
    std::vector<u8> receive(24, UNTOUCHED);
    EXPECT_LT(callRpc(TEST_ECHO, tooLong.data(), s32(tooLong.size()), receive.data(), 24), 0)
        << "more bytes than the server's receive buffer holds";
    EXPECT_TRUE(bytesEqual(untouched({}), receive));
}

// TEST_SLOW sleeps inside dispatch, so a TEST_COUNT call sent while it runs must wait until the
// slow call's "ends" line, and only then print its own "begins" line.
TEST_F(TestModuleTest, CallsAreServedOneAtATimeInOrder)
{
    std::vector<u8> slowBytes = counting(8), slowReply(8);
    // Runs on a host thread, because engine.call blocks for the length of the slow call.
    std::thread slowCaller([&] {
        EXPECT_EQ(engine.call(TEST_SLOW, slowBytes.data(), 8, slowReply.data(), 8), 0);
    });
    // Waits until the slow call is inside dispatch, so that the count call below really is sent
    // while the server is busy.
    EXPECT_TRUE(twk::test::pollUntil(
        [] { return iopConsoleText().find("call 4 begins") != std::string::npos; }));
    u32 count = 0;
    // One buffer serves for both send and receive; the reply overwrites count with the module's
    // call counter, which is 1 because this is the first TEST_COUNT call.
    EXPECT_EQ(callRpc(TEST_COUNT, &count, 4, &count, 4), 0);
    slowCaller.join();
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(bytesEqual(slowBytes, slowReply));
    std::string log = iopConsoleText();
    // Cuts the log at the first call line, so the start lines drop out and the exact text left
    // shows the order of the two calls.
    std::string calls = log.substr(log.find("test: call"));
    EXPECT_EQ(calls, "test: call 4 begins\ntest: call 4 ends\n"
                     "test: call 3 begins\ntest: call 3 ends\n");
}

TEST_F(TestModuleTest, BindingNeedsTheServerAndTheCurrentIop)
{
    RpcClient unknown;
    // bind answers false for an id that no server registered, yet eeRpcBind itself still returns
    // 0, and a call through the unbound client fails without writing the receive buffer.
    EXPECT_FALSE(unknown.bind(0x12345678)) << "bound a server nobody registered";
    EXPECT_EQ(eeRpcBind(&unknown.client, 0x12345678), 0) << "a bind is answered even so";
    std::vector<u8> receive(8, UNTOUCHED), send = counting(8);
    EXPECT_LT(unknown.call(TEST_ECHO, send.data(), 8, receive.data(), 8), 0);
    EXPECT_TRUE(bytesEqual(std::vector<u8>(8, UNTOUCHED), receive));

    // Without the RPC layer nothing is sent.
    eeRpcExit();
    // Once eeRpcExit has run, even the fixture's bound client fails; eeRpcInit(0) brings it back
    // without a new bind.
    EXPECT_LT(callRpc(TEST_ECHO, send.data(), 8, receive.data(), 8), 0);
    eeRpcInit(0);
    EXPECT_EQ(callRpc(TEST_ECHO, send.data(), 8, receive.data(), 8), 0);
    EXPECT_TRUE(bytesEqual(send, receive));

    // A client bound before an IOP reset is stale, even once the server is back.
    eeIopReset(REBOOT_IMAGE, 0);
    std::string error;
    // After a reset, a load from memory fails until prepareIop has run again, as the next test
    // shows.
    ASSERT_TRUE(prepareIop(&error)) << error;
    s32 result = -1;
    // A positive module id; result receives what the module's start routine returned.
    ASSERT_GT(loadModuleFile(TWK_TEST_MODULE, "", &result, &error), 0) << error;
    std::fill(receive.begin(), receive.end(), UNTOUCHED);
    // The server is registered again, yet the client bound before the reset still fails and leaves
    // receive untouched; only the fresh bind below makes the call succeed.
    EXPECT_LT(callRpc(TEST_ECHO, send.data(), 8, receive.data(), 8), 0);
    EXPECT_TRUE(bytesEqual(std::vector<u8>(8, UNTOUCHED), receive));
    ASSERT_TRUE(engine.bind(TEST_SERVER_ID));
    EXPECT_EQ(callRpc(TEST_ECHO, send.data(), 8, receive.data(), 8), 0);
}

// Brings the module's counter to 2, so the count of 1 after the reset and reload shows that the
// module started afresh.
TEST_F(TestModuleTest, ResetEndsEveryThreadAndModule)
{
    u32 count = 0;
    EXPECT_EQ(callRpc(TEST_COUNT, &count, 4, &count, 4), 0);
    EXPECT_EQ(callRpc(TEST_COUNT, &count, 4, &count, 4), 0);
    EXPECT_EQ(count, 2u);
    size_t loadsBefore = iopModuleLoadLog().size();

    eeIopReset(REBOOT_IMAGE, 0);
    // eeIopSync answers nonzero once the reset has completed.
    EXPECT_NE(eeIopSync(), 0);
    EXPECT_EQ(iopResetCount(), 1);
    // The ROM modules and the test module alike are gone after the reset.
    for (const char *name : {"XSIO2MAN", "XMCMAN", "XMCSERV", "XPADMAN", "iomanx", TEST_MODULE_NAME})
        EXPECT_FALSE(iopModuleLoaded(name)) << name;
    EXPECT_EQ(iopModuleLoadLog().size(), loadsBefore) << "a reset keeps the load log";
    RpcClient client;
    EXPECT_FALSE(client.bind(TEST_SERVER_ID)) << "the server outlived the reset";

    // Loading from memory needs the patch again; the module then starts afresh.
    std::string error;
    s32 result = -1;
    // The reset also drops the load-from-memory patch: this load fails until prepareIop has run.
    EXPECT_LT(loadModuleFile(TWK_TEST_MODULE, "", &result, &error), 0);
    ASSERT_TRUE(prepareIop(&error)) << error;
    ASSERT_GT(loadModuleFile(TWK_TEST_MODULE, "", &result, &error), 0) << error;
    ASSERT_TRUE(engine.bind(TEST_SERVER_ID));
    EXPECT_EQ(callRpc(TEST_COUNT, &count, 4, &count, 4), 0);
    EXPECT_EQ(count, 1u) << "the module kept its memory across the reset";
}

// The exact console text shows that loadModuleFile returned only after the server thread (priority
// 30) printed "serving" and the idle thread (priority 100) printed its line.
TEST(IopModules, StartReturnsOnceTheIopIsIdle)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    std::string error;
    s32 result = -1;
    // Without eeApplyLoadFromMemoryPatch the same load is refused.
    EXPECT_LT(loadModuleFile(TWK_TEST_MODULE, "", &result, &error), 0) << "loaded before the patch";
    eeApplyLoadFromMemoryPatch();

    // 14 bytes: "-o" with its NUL is 3, "4" with its NUL is 2, and "two words" is 9, whose NUL
    // lies outside the length. The module prints argv[0] as the module name and each argument in
    // brackets, so "two words" stays a single argument.
    std::string args("-o\0" "4\0" "two words", 14);
    ASSERT_GT(loadModuleFile(TWK_TEST_MODULE, args, &result, &error), 0) << error;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(iopConsoleText(), "test: start [twktest] [-o] [4] [two words]\n"
                                "test: serving\n"
                                "test: low thread ran\n")
        << "the load returned before every module thread reached its first wait";
    EXPECT_TRUE(iopModuleLoaded(TEST_MODULE_NAME));
    std::vector<ModuleLoadRecord> log = iopModuleLoadLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, TEST_MODULE_NAME);
    // The load log keeps the argument bytes exactly as they were passed, NULs included.
    EXPECT_EQ(log[0].args, args);

    // A start that does not stay resident leaves nothing loaded.
    eeIopReset(REBOOT_IMAGE, 0);
    eeApplyLoadFromMemoryPatch();
    // 11 bytes, the 10 letters and their NUL. moduleStart finds it as argv[1] and returns
    // IOP_MODULE_NO_RESIDENT, which arrives in result as 1, while the load itself still answers a
    // positive id.
    std::string noResident("noresident", 11);
    ASSERT_GT(loadModuleFile(TWK_TEST_MODULE, noResident, &result, &error), 0) << error;
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(iopModuleLoaded(TEST_MODULE_NAME));

    // Bytes that are no module.
    const u8 garbage[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Three buffers that must each be refused with a negative result: arbitrary bytes, brokenElf,
    // and unknownStandin.
    EXPECT_LT(eeLoadModuleBuffer(garbage, sizeof garbage, 0, nullptr, &result), 0);
    const u8 brokenElf[] = {0x7f, 'E', 'L', 'F', 0, 0, 0, 0, 0, 0};
    EXPECT_LT(eeLoadModuleBuffer(brokenElf, sizeof brokenElf, 0, nullptr, &result), 0);
    const u8 unknownStandin[] = "TWKSTUB\0nosuch";
    EXPECT_LT(eeLoadModuleBuffer(unknownStandin, sizeof unknownStandin, 0, nullptr, &result), 0);
}

// eePadInit answers 0 while XPADMAN is absent and 1 once it is loaded. Only rom0: paths of the
// four known names give a positive id.
TEST(IopModules, StandInsAndRomModulesAreRecorded)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    EXPECT_EQ(eePadInit(0), 0) << "the pad library bound without XPADMAN";

    struct Rom {
        const char *path;
        s32 expected; // > 0: a module id, < 0: an error
    } roms[] = {
        {.path = "rom0:XSIO2MAN", .expected = 1},
        {.path = "rom0:XMCMAN", .expected = 1},
        {.path = "rom0:XMCSERV", .expected = 1},
        {.path = "rom0:XPADMAN", .expected = 1},
        {.path = "rom0:XNOSUCH", .expected = -1},
        {.path = "host:XMCMAN", .expected = -1},
    };
    for (const Rom &rom : roms) {
        s32 id = eeLoadRomModule(rom.path, 0, nullptr);
        EXPECT_EQ(id > 0, rom.expected > 0) << rom.path << " answered " << id;
    }
    EXPECT_EQ(eePadInit(0), 1);
    // The descriptor is zeroed first, so the five copied letters of the name are followed by zeros
    // and the lookup matches the name "mcman" at version 0x0200.
    IopLibraryDescriptor mcman = {};
    mcman.version = 0x0200;
    std::memcpy(mcman.name, "mcman", 5);
    EXPECT_NE(iopFindLibraryEntries(&mcman), nullptr) << "XMCMAN did not bring up the card driver";

    struct StandIn {
        EeModuleImage image;
        const char *name;
        std::string args;
    } standIns[] = {
        {.image = eeModuleIomanx(), .name = "iomanx", .args = ""},
        {.image = eeModuleUsbd(), .name = "usbd", .args = ""},
        {.image = eeModuleUsbMass(), .name = "usbmass", .args = ""},
        {.image = eeModuleDev9(), .name = "dev9", .args = ""},
        {.image = eeModuleFileXio(), .name = "filexio", .args = ""},
        {.image = eeModuleHdd(), .name = "hdd",
         .args = std::string("-o\0" "4\0" "-n\0" "20\0", 11)},
        {.image = eeModuleAta(), .name = "ata", .args = ""},
        {.image = eeModulePfs(), .name = "pfs",
         .args = std::string("-m\0" "4\0" "-o\0" "10\0" "-n\0" "40\0", 17)},
        {.image = eeModulePoweroff(), .name = "poweroff", .args = ""},
    };
    s32 result = -1;
    EXPECT_LT(eeLoadModuleBuffer(standIns[0].image.bytes, standIns[0].image.size, 0, nullptr, &result), 0)
        << "loaded from memory before the patch";
    eeApplyLoadFromMemoryPatch();
    for (const StandIn &s : standIns) {
        EXPECT_FALSE(iopModuleLoaded(s.name));
        EXPECT_GT(eeLoadModuleBuffer(s.image.bytes, s.image.size, s32(s.args.size()),
                                     s.args.empty() ? nullptr : s.args.data(), &result),
                  0)
            << s.name;
        EXPECT_EQ(result, 0) << s.name;
        EXPECT_TRUE(iopModuleLoaded(s.name)) << s.name;
    }

    std::vector<ModuleLoadRecord> log = iopModuleLoadLog();
    ASSERT_EQ(log.size(), 4u + std::size(standIns));
    const char *romNames[] = {"XSIO2MAN", "XMCMAN", "XMCSERV", "XPADMAN"};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(log[i].name, romNames[i]);
    for (size_t i = 0; i < std::size(standIns); i++) {
        EXPECT_EQ(log[4 + i].name, standIns[i].name);
        EXPECT_EQ(log[4 + i].args, standIns[i].args) << standIns[i].name;
    }
}

// Each EE service call is logged by name, in call order. Calls that take a path add it,
// eeFlushCache adds its numeric mode, and eeLoadModuleBuffer adds the loaded module's name.
TEST(IopModules, EeServiceCallsAreLoggedInOrder)
{
    TestConsole console;
    ASSERT_TRUE(console.booted()) << console.error();
    eeRpcInit(0);
    eeIopReset(REBOOT_IMAGE, 0);
    eeIopSync();
    eeFioExit();
    eeIopHeapExit();
    eeLoadFileExit();
    eeRpcExit();
    eeCmdExit();
    eeRpcInit(0);
    eeFlushCache(EE_CACHE_WRITEBACK_DATA);
    eeFlushCache(EE_CACHE_INVALIDATE_INSTRUCTION);
    eeLoadRomModule("rom0:XPADMAN", 0, nullptr);
    eePadReset();
    eePadInit(0);
    eeApplyLoadFromMemoryPatch();
    eeApplyAnyPathPatch();
    EeModuleImage iomanx = eeModuleIomanx();
    // A null result pointer is accepted.
    eeLoadModuleBuffer(iomanx.bytes, iomanx.size, 0, nullptr, nullptr);
    std::vector<std::string> expected = {
        "eeRpcInit", "eeIopReset rom0:UDNL rom0:EELOADCNF", "eeIopSync", "eeFioExit",
        "eeIopHeapExit", "eeLoadFileExit", "eeRpcExit", "eeCmdExit", "eeRpcInit",
        "eeFlushCache 0", "eeFlushCache 2", "eeLoadRomModule rom0:XPADMAN", "eePadReset",
        "eePadInit", "eeApplyLoadFromMemoryPatch", "eeApplyAnyPathPatch",
        "eeLoadModuleBuffer iomanx"};
    EXPECT_EQ(eeServiceLog(), expected);
    // The one eeIopReset here counts as exactly one reset.
    EXPECT_EQ(iopResetCount(), 1);
}

} // namespace
} // namespace twk::test
