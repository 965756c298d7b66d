// Storage test helpers: temporary folders, a booted console, the bound card driver, byte diffs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/console/console.h"
#include "platform/iop/card_driver.h"
#include "tests/support/files.h"

namespace storage_test {

using twk::test::TempFolder;

// A console booted for one test (clock sped up, no echo), powered off at the end.
class Console {
public:
    explicit Console(twk::ConsoleOptions options = {});
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
};

// The card driver's routines, found in the "mcman" entry table by version and
// slot as the card engine finds them. Absent routines stay null.
struct Driver {
    CardDetectFn detect = nullptr;
    CardTypeFn type = nullptr;
    CardGeometryFn geometry = nullptr;
    CardIoSemaFn ioSema = nullptr;
    CardReadPageFn readPage = nullptr;
    CardWritePageFn writePage = nullptr;
    CardEraseBlockFn eraseBlock = nullptr;
    CardReadFrameFn readFrame = nullptr;
    CardWriteFrameFn writeFrame = nullptr;
};
// Loads "rom0:XMCMAN" and binds its library of this version.
Driver loadCardDriver(u16 version = 0x200);
// Entries before the first empty one in the library's table; -1 when absent.
int libraryLength(const char *name, u16 version);
// Runs body on an IOP thread (card-driver routines are called there) and
// returns once it has ended.
void onIop(const std::function<void()> &body);

// Loads one of the platform's stand-in modules ("iomanx", "usbd", "usbmass",
// "dev9", "filexio", "hdd", "ata", "pfs", "poweroff").
void loadStandIn(const std::string &name);

// Empty when equal; otherwise where the bytes first differ, with both sides.
std::string describeDifference(const std::uint8_t *expected, const std::uint8_t *actual,
                               std::size_t size, std::uint64_t baseOffset = 0);
std::vector<std::uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes);

} // namespace storage_test
