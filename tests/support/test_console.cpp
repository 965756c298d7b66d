// Test fixtures: a booted console, modules started from files, the card engine bound.
#include "tests/support/test_console.h"

#include "tests/support/files.h"

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/card_protocol.h"
#include "platform/console/machine.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_modules.h"

namespace twk::test {
namespace {

constexpr double TEST_CLOCK_SPEED = 100.0;
constexpr const char *ROM_MODULES[] = {"rom0:XSIO2MAN", "rom0:XMCMAN", "rom0:XMCSERV",
                                       "rom0:XPADMAN"};
// Differing bytes listed in one failure message at most.
constexpr size_t MAX_LISTED_DIFFERENCES = 32;

} // namespace

ConsoleOptions testConsoleOptions()
{
    ConsoleOptions options;
    options.clockSpeed = TEST_CLOCK_SPEED;
    options.echoConsole = false;
    options.window = false;
    return options;
}

TestConsole::TestConsole(const ConsoleOptions &options)
{
    booted_ = bootConsole(options, &error_);
}

TestConsole::~TestConsole()
{
    if (booted_)
        powerOffConsole();
}

std::vector<u8> readFileBytes(const std::string &path, std::string *error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error)
            *error = path + ": cannot be read";
        return {};
    }
    return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool prepareIop(std::string *error)
{
    eeRpcInit(0);
    for (const char *path : ROM_MODULES) {
        if (eeLoadRomModule(path, 0, nullptr) < 0) {
            if (error)
                *error = std::string(path) + ": not loaded";
            return false;
        }
    }
    eeApplyLoadFromMemoryPatch();
    eeApplyAnyPathPatch();
    EeModuleImage iomanx = eeModuleIomanx();
    s32 result = 0;
    if (eeLoadModuleBuffer(iomanx.bytes, iomanx.size, 0, nullptr, &result) < 0) {
        if (error)
            *error = "iomanX: not loaded";
        return false;
    }
    return true;
}

s32 loadModuleFile(const std::string &path, const std::string &args, s32 *moduleResult,
                   std::string *error)
{
    std::vector<u8> image = readFileBytes(path, error);
    if (image.empty())
        return -1;
    s32 id = eeLoadModuleBuffer(image.data(), u32(image.size()), s32(args.size()),
                                args.empty() ? nullptr : args.data(), moduleResult);
    if (id < 0 && error)
        *error = path + ": the loader answered " + std::to_string(id);
    return id;
}

std::string cardEnginePath() { return std::string(TWK_BIN_DIR) + "/tarnwick_iop.so"; }

bool RpcClient::bind(u32 serverId)
{
    pollUntil([&] { return eeRpcBind(&client, serverId) <= 0; });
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
    ASSERT_TRUE(console->booted()) << console->error();
    beforeEngine();
    if (HasFatalFailure())
        return;
    std::string error;
    ASSERT_TRUE(prepareIop(&error)) << error;
    s32 moduleResult = -1;
    ASSERT_GT(loadModuleFile(enginePath(), "", &moduleResult, &error), 0) << error;
    ASSERT_EQ(moduleResult, 0) << enginePath() << " did not stay resident";
    ASSERT_TRUE(engine.bind(engineServerId())) << "server " << std::hex << engineServerId()
                                               << " not registered";
}

void CardEngineTest::TearDown() { console.reset(); }

s32 CardEngineTest::callRpc(s32 function, const void *send, s32 sendSize, void *receive,
                            s32 receiveSize)
{
    return engine.call(function, send, sendSize, receive, receiveSize);
}

::testing::AssertionResult bytesEqual(const void *expected, const void *actual, size_t size)
{
    const u8 *want = static_cast<const u8 *>(expected);
    const u8 *got = static_cast<const u8 *>(actual);
    size_t differences = 0;
    std::string listing;
    for (size_t i = 0; i < size; i++) {
        if (want[i] == got[i])
            continue;
        if (differences++ < MAX_LISTED_DIFFERENCES) {
            char line[64];
            std::snprintf(line, sizeof line, "\n  offset 0x%zx: expected %02X, got %02X", i,
                          want[i], got[i]);
            listing += line;
        }
    }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences << " of " << size << " bytes differ"
                                         << listing;
}

namespace {

std::string hexAround(const std::vector<u8> &bytes, size_t at)
{
    std::string out;
    size_t from = at < 8 ? 0 : at - 8;
    size_t to = std::min(bytes.size(), at + 8);
    for (size_t i = from; i < to; i++) {
        char text[8];
        std::snprintf(text, sizeof text, i == at ? "[%02X]" : " %02X ", bytes[i]);
        out += text;
    }
    return out;
}

} // namespace

::testing::AssertionResult sameBytes(const std::vector<u8> &expected, const std::vector<u8> &actual)
{
    size_t common = std::min(expected.size(), actual.size());
    size_t at = 0;
    while (at < common && expected[at] == actual[at])
        at++;
    if (at == common && expected.size() == actual.size())
        return ::testing::AssertionSuccess();
    size_t differing = 0;
    for (size_t i = at; i < common; i++)
        differing += expected[i] != actual[i];
    char where[64];
    std::snprintf(where, sizeof where, "byte %zu (0x%zx)", at, at);
    return ::testing::AssertionFailure()
           << "lengths " << expected.size() << " (expected) and " << actual.size()
           << "; first difference at " << where << ", " << differing
           << " bytes differ in the common length\n  expected:" << hexAround(expected, at)
           << "\n  actual:  " << hexAround(actual, at);
}

::testing::AssertionResult bytesEqual(const std::vector<u8> &expected, const std::vector<u8> &actual)
{
    return sameBytes(expected, actual);
}

} // namespace twk::test
