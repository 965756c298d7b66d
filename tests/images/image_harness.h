// A booted console with the card engine, the USB and hard-disk stand-ins and
// folders of its own, for the image tests; byte helpers for card files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "platform/console/cards.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

// Found by argument lookup: the record lives in the global namespace.
bool operator==(const CardOpStatus &a, const CardOpStatus &b);
std::ostream &operator<<(std::ostream &out, const CardOpStatus &s);

namespace images {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t PAGE_SIZE = 512;
constexpr std::uint32_t SPARE_SIZE = PAGE_SIZE / 32;
constexpr std::uint32_t RAW_PAGE_SIZE = PAGE_SIZE + SPARE_SIZE;
constexpr std::uint32_t PAGES_PER_BLOCK = 16;
constexpr std::uint32_t PAGES_8MB = 16384;
constexpr std::uint32_t PAGES_16MB = 32768;
constexpr std::uint32_t FRAME_SIZE = 128;
constexpr std::uint32_t FRAME_COUNT = 1024;
constexpr std::uint32_t CHUNK_SIZE = 32768;

// Where an image lives: the USB folder ("mass0:") or the hard disk's
// partition mounted at "pfs0:".
enum class Device { Usb, Hdd };

CardOpStatus status(std::uint32_t progress, std::uint32_t finished, std::uint32_t failed);

// First difference of two byte strings, with the bytes around it.
using twk::test::sameBytes;

// ECC of one 128-byte chunk from the Hamming code's definition, bit by bit.
void referenceEcc(const std::uint8_t *chunk, std::uint8_t ecc[3]);

// The data areas of a PS2 card file's pages, without spare bytes.
Bytes pageData(const Bytes &card);
// Every page's spare area holds the ECC of its data; the first mismatch.
::testing::AssertionResult sparesHoldEcc(const Bytes &card);

Bytes readFile(const std::filesystem::path &path);
void writeFile(const std::filesystem::path &path, const Bytes &bytes);
// Bytes that differ from page to page and from image to image.
Bytes patternBytes(std::size_t size, std::uint32_t seed);

// The card engine's fixture with folders of its own behind the hard disk
// (partition __common), the USB device and the host, and the USB and
// hard-disk stand-ins loaded.
class ImageTest : public twk::test::CardEngineTest {
protected:
    ImageTest();
    ~ImageTest() override;
    twk::ConsoleOptions consoleOptions() const override;
    void SetUp() override;

    // Inserts a new blank card (PS2 pages given by pageCount) in a port.
    void insertBlank(int port, twk::CardKind kind, std::uint32_t pageCount = PAGES_8MB,
                     const twk::CardInsertOptions &options = {});
    // Inserts a card whose page data areas (or frames) hold pattern bytes;
    // returns those bytes, page after page.
    Bytes insertPatterned(int port, twk::CardKind kind, std::uint32_t pageCount, std::uint32_t seed,
                          const twk::CardInsertOptions &options = {});
    // The device path of a file and where it lies in the host's folders.
    std::string devicePath(Device device, const std::string &name) const;
    std::filesystem::path hostPath(Device device, const std::string &name) const;

    CardOpRequest request(int port, int cardType, const std::string &imagePath,
                          const std::string &infoPath = "") const;
    // Sends an operation, follows it to its final status and waits until its
    // worker has ended (so that "pfs0:" is no longer unmounted behind us).
    // "pfs0:" is mounted first.
    CardOpStatus run(int function, const CardOpRequest &request);

    std::uint64_t cardCalls(twk::CardCall call) const;
    std::string iopText() const;

    twk::test::TempFolder temp_{"twk-images"};
    std::filesystem::path root_;
    std::filesystem::path hdd_;
    std::filesystem::path usb_;
    std::filesystem::path host_;

private:
    std::filesystem::path cardFile(int port, twk::CardKind kind) const;
    CardOpStatus waitFinished();
};

} // namespace images
