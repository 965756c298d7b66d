// A booted console running the card engine, driven through the EE's queries
// and requests; card files in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "tests/support/files.h"
#include "tests/support/cards.h"
#include "tests/support/test_console.h"

namespace engine_test {

using Bytes = std::vector<std::uint8_t>;

using twk::PS2_RAW_PAGE_SIZE;
using twk::PS2_SPARE_SIZE;
constexpr std::uint32_t PAGES_8MB = twk::test::PS2_PAGES_8MB;
constexpr std::uint32_t BLOCKS_8MB = PAGES_8MB / PS2_PAGES_PER_BLOCK;

constexpr CardOpStatus STATUS_REJECTED{0, 1, 1};
constexpr CardOpStatus STATUS_ACCEPTED{0, 0, 0};
constexpr CardOpStatus STATUS_SUCCESS{1000, 1, 0};
constexpr CardOpStatus STATUS_CARD_FAULT{1000, 1, 1};

// First difference of two byte strings, with the bytes around it.
using twk::test::sameBytes;
Bytes bytesOf(const void *data, std::size_t size);
template <typename T> Bytes bytesOf(const T &record) { return bytesOf(&record, sizeof record); }
// Bytes written as hex pairs: "02 00 00 00 ...".
Bytes hexBytes(const std::string &text);
// Bytes that differ from place to place, never all 0x00 or 0xFF.
Bytes patternBytes(std::size_t size, std::uint32_t seed);

// Console time in microseconds, and a short host-time pause between polls.
std::uint64_t consoleNow();
void briefPause();

// Where the card engine module comes from: the module itself, or the probe
// build of it that logs every progress publication on the IOP console as
// "probe: progress N".
enum class Module { Engine, Probe };

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Boots the console; the host device is the test's folder "host".
    void boot(double clockSpeed = DEFAULT_CLOCK_SPEED);
    // Boots when not yet booted, prepares the IOP as the EE programs do (the
    // card driver library as configured), starts the module and binds the
    // EE's client to its server.
    void startEngine(const twk::CardDriverConfig &driver = {}, Module module = Module::Engine);

    // A card file in the test's folder; PS2 sizes in 512-byte pages.
    std::string blankCard(const std::string &name, twk::CardKind kind,
                          std::uint32_t pageCount = PAGES_8MB);
    // A PS2 card file whose every byte, spare bytes included, is patterned.
    std::string patternedPs2Card(const std::string &name, std::uint32_t pageCount,
                                 std::uint32_t seed);
    // A PSX card file of patterned frames.
    std::string patternedPsxCard(const std::string &name, std::uint32_t seed);
    void insert(int port, const std::string &path, const twk::CardInsertOptions &options = {});

    // The EE's queries, answered into its copies.
    CardOpStatus status();
    Bytes table();
    // Sends a request as the request builders do; returns when the engine
    // has accepted it (or failed to start its worker).
    void send(int function, const CardOpRequest &request);
    // Sends a request and polls the status until it reads finished.
    CardOpStatus run(int function, const CardOpRequest &request);
    // Polls the status until it reads finished.
    CardOpStatus waitFinished();
    // Polls the card table until pred holds, or console time runs past
    // limitMicros; returns the console time it took, or UINT64_MAX.
    template <typename Pred> std::uint64_t waitForTable(Pred pred, std::uint64_t limitMicros);

    // A request for port and card type, with nothing forced.
    static CardOpRequest request(int port, int cardType);

    // Driver calls of one kind since the log was last cleared.
    std::vector<twk::CardCallRecord> calls(twk::CardCall kind) const;
    // Holds or releases the card driver's I/O lock from an IOP thread of the
    // test's own, as another user of the driver would.
    void holdCardIo();
    void releaseCardIo();
    // Hands the held lock to its longest waiter and queues for it again;
    // returns once it is held again.
    void passCardIoAndHoldAgain();

    // Lines of the IOP console that begin with prefix, in order.
    std::vector<std::string> iopLines(const std::string &prefix) const;
    std::size_t iopCount(const std::string &line) const;
    // With Module::Probe: the progress the running or last operation
    // published last (0 when it published none since the console text was
    // cleared).
    std::uint32_t lastPublishedProgress() const;
    // The page, block and frame transfers in the call log: the driver calls a
    // test's card fault counts.
    static bool isTransfer(const twk::CardCallRecord &record);
    std::size_t transferCount() const;

    static constexpr double DEFAULT_CLOCK_SPEED = 100.0;

    std::unique_ptr<twk::test::TempFolder> temp_;
    std::filesystem::path folder_;
    std::filesystem::path hostFolder_;
    std::unique_ptr<twk::test::TestConsole> console_;
};

template <typename Pred>
std::uint64_t EngineTest::waitForTable(Pred pred, std::uint64_t limitMicros)
{
    std::uint64_t start = consoleNow();
    for (;;) {
        Bytes now = table();
        std::uint64_t elapsed = consoleNow() - start;
        if (pred(now))
            return elapsed;
        if (elapsed > limitMicros)
            return UINT64_MAX;
        briefPause();
    }
}

// Sets a request's path field (imagePath, infoPath) to path, the rest zero.
void setPath(char (&field)[CARD_PATH_SIZE], const char *path);

} // namespace engine_test
