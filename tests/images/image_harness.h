// A booted console with the card engine, the USB and hard-disk stand-ins and
// folders of its own, for the image tests; byte helpers for card files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "iop/operations.h"
#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "tests/support/cards.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace images {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t PAGE_SIZE = PS2_PAGE_SIZE;
constexpr std::uint32_t SPARE_SIZE = twk::PS2_SPARE_SIZE;
constexpr std::uint32_t RAW_PAGE_SIZE = twk::PS2_RAW_PAGE_SIZE;
constexpr std::uint32_t PAGES_PER_BLOCK = PS2_PAGES_PER_BLOCK;
constexpr std::uint32_t PAGES_8MB = twk::test::PS2_PAGES_8MB;
constexpr std::uint32_t PAGES_16MB = 2 * PAGES_8MB;
constexpr std::uint32_t FRAME_SIZE = PSX_FRAME_SIZE;
constexpr std::uint32_t FRAME_COUNT = PSX_CARD_FRAMES;
// What the engine reads or writes of an image at a time.
constexpr std::uint32_t CHUNK_SIZE = PS2_IMAGE_CHUNK_SIZE;

// Where an image lives: the USB folder ("mass0:") or the hard disk's
// partition mounted at "pfs0:".
enum class Device { Usb, Hdd };

CardOpStatus status(std::uint32_t progress, std::uint32_t finished, std::uint32_t failed);

// First difference of two byte strings, with the bytes around it.
using twk::test::sameBytes;

// The data areas of a PS2 card file's pages, without spare bytes.
Bytes pageData(const Bytes &card);
// Every page's spare area holds the ECC of its data; the first mismatch.
::testing::AssertionResult sparesHoldEcc(const Bytes &card);

using twk::test::readFile;
using twk::test::writeFile;
// The names of the entries of a folder, sorted.
std::vector<std::string> folderNames(const std::filesystem::path &folder);
// What is under a folder: every regular file with its bytes, every link with
// what it leads to ("-> target"); links are not followed.
using FolderSnapshot = std::map<std::string, Bytes>;
FolderSnapshot snapshot(const std::filesystem::path &root);
// Fails the test for every entry under root that is new, gone or changed
// since the snapshot, but for the names (relative to root) a request may
// change.
void expectUntouched(const FolderSnapshot &before, const std::filesystem::path &root,
                     const std::vector<std::string> &mayChange = {});
// Bytes that differ from page to page and from image to image.
using twk::test::patternBytes;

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
