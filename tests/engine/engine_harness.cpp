// The engine tests' console: boot, module loading, requests and queries, card files.
#include "tests/engine/engine_harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "ee/engine/card_engine.h"
#include "platform/console/console.h"
#include "platform/console/machine.h"
#include "platform/ee/ee_rpc.h"
#include "platform/iop/card_driver.h"
#include "platform/iop/iop_kernel.h"
#include "platform/iop/iop_library.h"

namespace engine_test {

namespace fs = std::filesystem;

// Host time a test waits for an operation before it gives up.
constexpr auto OPERATION_TIMEOUT = std::chrono::seconds(120);
// Index into the card driver library's routine table that cardIoSema calls to get the I/O
// semaphore.
constexpr int SLOT_IO_SEMA = 53;
// The library version cardIoSema puts in its lookup descriptor.
constexpr std::uint16_t DRIVER_VERSION = 0x200;

std::uint64_t consoleNow() { return twk::consoleClockMicros(); }

// Host time, not console time: the polling loops sleep this long between queries instead of
// spinning.
void briefPause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

Bytes bytesOf(const void *data, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(data);
    return Bytes(p, p + size);
}

// Reads whitespace-separated tokens, each parsed as base 16 and cut to a byte: "02 00 2B" gives
// {0x02, 0x00, 0x2B}. An empty string gives no bytes, and a token that is not hex throws from
// stoul.
Bytes hexBytes(const std::string &text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        bytes.push_back(std::uint8_t(std::stoul(pair, nullptr, 16)));
    return bytes;
}

Bytes patternBytes(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    // Mixes the seed into the starting state, so nearby seeds give different sequences.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        // Linear congruential step; unsigned arithmetic wraps modulo 2^32.
        x = x * 1103515245u + 12345u;
        // (x >> 16) % 0xFD lies in 0..252, and adding 1 gives 0x01..0xFD, so no byte is 0x00 or
        // 0xFF and patterned data never looks zeroed or erased.
        b = std::uint8_t(0x01 + (x >> 16) % 0xFD); // 0x01..0xFD
    }
    return bytes;
}


// Each test gets its own temporary folder. Card files live in it, and its "host" subfolder is the
// console's host device, so folderFiles sees only what host: paths wrote.
void EngineTest::SetUp()
{
    temp_ = std::make_unique<twk::test::TempFolder>("twk-engine");
    folder_ = temp_->path();
    hostFolder_ = folder_ / "host";
    fs::create_directory(hostFolder_);
}

// The console goes first, so it is gone before the folder holding its host device and card files
// is deleted.
void EngineTest::TearDown()
{
    console_.reset();
    temp_.reset();
}

// Replaces any earlier console. A failed ASSERT returns from boot only, so callers run on.
void EngineTest::boot(double clockSpeed)
{
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    options.clockSpeed = clockSpeed;
    options.hostFolder = hostFolder_.string();
    console_ = std::make_unique<twk::test::TestConsole>(options);
    ASSERT_TRUE(console_->booted()) << console_->error();
}

// The driver configuration must be set before prepareIop, which sets up the card driver library as
// configured. The module must stay resident (result 0) before the server can be bound.
void EngineTest::startEngine(const twk::CardDriverConfig &driver, Module module)
{
    if (!console_)
        boot();
    ASSERT_TRUE(console_ && console_->booted());
    twk::setCardDriverConfig(driver);
    std::string error;
    ASSERT_TRUE(twk::test::prepareIop(&error)) << error;

    const char *file = module == Module::Engine ? "tarnwick_iop.so" : "tarnwick_iop_probe.so";
    s32 result = -1;
    ASSERT_GT(twk::test::loadModuleFile((fs::path(TWK_BIN_DIR) / file).string(), "", &result,
                                        &error),
              0)
        << error;
    ASSERT_EQ(result, 0) << file << " did not stay resident";

    // The client is zeroed, then binding is retried until it succeeds and names a server.
    memset(&cardRpcClient, 0, sizeof cardRpcClient);
    ASSERT_TRUE(twk::test::pollUntil([] {
        return eeRpcBind(&cardRpcClient, CARD_RPC_SERVER_ID) == 0 && cardRpcClient.server;
    })) << "the card engine's server never appeared";
    // Clears the EE-side copies, so later reads show only what the queries fetch.
    memset(cardTable, 0, sizeof cardTable);
    memset(&cardOpStatus, 0, sizeof cardOpStatus);
}

std::string EngineTest::blankCard(const std::string &name, twk::CardKind kind,
                                  std::uint32_t pageCount)
{
    std::string path = (folder_ / name).string();
    std::string error;
    EXPECT_TRUE(twk::createCardFile(path, kind, pageCount, &error)) << error;
    return path;
}

std::string EngineTest::patternedPs2Card(const std::string &name, std::uint32_t pageCount,
                                         std::uint32_t seed)
{
    fs::path path = folder_ / name;
    // Raw pages include the spare bytes, so 2048 pages give 2048 * PS2_RAW_PAGE_SIZE bytes.
    Bytes bytes = patternBytes(std::size_t(pageCount) * PS2_RAW_PAGE_SIZE, seed);
    EXPECT_TRUE(twk::test::writeFile(path, bytes)) << path;
    return path.string();
}

std::string EngineTest::patternedPsxCard(const std::string &name, std::uint32_t seed)
{
    fs::path path = folder_ / name;
    EXPECT_TRUE(twk::test::writeFile(path, patternBytes(PSX_CARD_SIZE, seed))) << path;
    return path.string();
}

void EngineTest::insert(int port, const std::string &path, const twk::CardInsertOptions &options)
{
    std::string error;
    ASSERT_TRUE(twk::insertCard(port, path, &error, options)) << error;
}

CardOpStatus EngineTest::status()
{
    fetchCardOpStatus();
    return cardOpStatus;
}

Bytes EngineTest::table()
{
    fetchCardTable();
    return bytesOf(cardTable, sizeof cardTable);
}

void EngineTest::send(int function, const CardOpRequest &request)
{
    // The request goes through the global cardOpRequest, which the call sends; a nonzero return
    // fails the test.
    cardOpRequest = request;
    ASSERT_EQ(eeRpcCall(&cardRpcClient, function, 0, &cardOpRequest, sizeof cardOpRequest,
                        nullptr, 0),
              0);
}

CardOpStatus EngineTest::waitFinished()
{
    // The deadline is in host time, so it does not depend on the console clock speed.
    auto deadline = std::chrono::steady_clock::now() + OPERATION_TIMEOUT;
    for (;;) {
        CardOpStatus now = status();
        if (now.finished)
            return now;
        // On timeout the failure is recorded and the last status is returned, rather than waiting
        // forever.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the operation never finished; last status " << now;
            return now;
        }
        briefPause();
    }
}

CardOpStatus EngineTest::run(int function, const CardOpRequest &request)
{
    // Clears the status first, so a finished flag left by an earlier operation is not read as this
    // one's end.
    memset(&cardOpStatus, 0, sizeof cardOpStatus);
    send(function, request);
    return waitFinished();
}

CardOpRequest EngineTest::request(int port, int cardType)
{
    CardOpRequest r;
    memset(&r, 0, sizeof r);
    r.port = port;
    r.cardType = cardType;
    return r;
}

void setPath(char (&field)[CARD_PATH_SIZE], const char *path)
{
    // Zero fill plus a copy of at most size - 1 characters: the field always ends in NUL, and
    // longer paths are cut.
    memset(field, 0, sizeof field);
    strncpy(field, path, sizeof field - 1);
}

std::vector<twk::CardCallRecord> EngineTest::calls(twk::CardCall kind) const
{
    std::vector<twk::CardCallRecord> found;
    for (const auto &record : twk::cardCallLog())
        if (record.call == kind)
            found.push_back(record);
    return found;
}

// Finds the card driver library's entries by name and version and calls the routine at
// SLOT_IO_SEMA for the semaphore id. It returns -1 when no entries are found. The name is copied
// without its terminator; the memset leaves the rest zero.
static s32 cardIoSema()
{
    IopLibraryDescriptor descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    descriptor.version = DRIVER_VERSION;
    memcpy(descriptor.name, CARD_DRIVER_LIBRARY, sizeof CARD_DRIVER_LIBRARY - 1);
    IopRoutine *entries = iopFindLibraryEntries(&descriptor);
    if (!entries)
        return -1;
    return reinterpret_cast<CardIoSemaFn>(entries[SLOT_IO_SEMA])();
}

void EngineTest::holdCardIo()
{
    ASSERT_TRUE(twk::iopRunOnThread([] { iopWaitSema(cardIoSema()); }));
}

void EngineTest::releaseCardIo()
{
    ASSERT_TRUE(twk::iopRunOnThread([] { iopSignalSema(cardIoSema()); }));
}

// Signal then wait on one thread: the waiter is woken, and this thread queues behind it.
void EngineTest::passCardIoAndHoldAgain()
{
    ASSERT_TRUE(twk::iopRunOnThread([] {
        s32 sema = cardIoSema();
        iopSignalSema(sema);
        iopWaitSema(sema);
    }));
}

std::vector<std::string> EngineTest::iopLines(const std::string &prefix) const
{
    std::vector<std::string> lines;
    std::istringstream in(twk::iopConsoleText());
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

std::size_t EngineTest::iopCount(const std::string &line) const
{
    std::string text = twk::iopConsoleText();
    std::size_t count = 0;
    // Counts every occurrence anywhere in the text, not only whole lines. Searching resumes one
    // character on, so overlapping matches count too.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        count++;
    return count;
}

std::uint32_t EngineTest::lastPublishedProgress() const
{
    static const std::string probeLine = "probe: progress ";
    std::vector<std::string> lines = iopLines(probeLine);
    // The number after the prefix on the last probe line; 0 when there is none.
    return lines.empty() ? 0 : std::uint32_t(std::stoul(lines.back().substr(probeLine.size())));
}

bool EngineTest::isTransfer(const twk::CardCallRecord &record)
{
    switch (record.call) {
    case twk::CardCall::ReadPage:
    case twk::CardCall::WritePage:
    case twk::CardCall::EraseBlock:
    case twk::CardCall::ReadFrame:
    case twk::CardCall::WriteFrame:
        return true;
    default:
        return false;
    }
}

// Counts only page, block and frame calls, leaving out Detect, Flush and the other calls the log
// holds.
std::size_t EngineTest::transferCount() const
{
    std::vector<twk::CardCallRecord> log = twk::cardCallLog();
    return std::size_t(std::count_if(log.begin(), log.end(), isTransfer));
}

} // namespace engine_test
