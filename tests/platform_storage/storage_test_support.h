// Storage test helpers: the card driver bound as the engine binds it, IOP threads, stand-in modules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/console/console.h"
#include "platform/iop/card_driver.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/test_console.h"

namespace storage_test {

using twk::test::describeDifference;
using twk::test::readFile;
using twk::test::TempFolder;
using twk::test::writeFile;
// A console booted for one test (clock sped up, no echo), powered off at the end.
using Console = twk::test::TestConsole;

// The card driver's routines, found in the "mcman" entry table by version and
// slot as the card engine finds them. Absent routines stay null.
struct Driver {
    CardDetectFn detect = nullptr;
    CardTypeFn type = nullptr;
    CardGeometryFn geometry = nullptr;
    CardIoSemaFn ioSema = nullptr;
    CardFlushFn flush = nullptr;
    CardReadPageFn readPage = nullptr;
    CardWritePageFn writePage = nullptr;
    CardEraseBlockFn eraseBlock = nullptr;
    CardReadFrameFn readFrame = nullptr;
    CardWriteFrameFn writeFrame = nullptr;
};
// Loads "rom0:XMCMAN" and binds its library of this version.
Driver loadCardDriver(u16 version = CARD_DRIVER_VERSION);
// Entries before the first empty one in the library's table; -1 when absent.
int libraryLength(const char *name, u16 version);
// Runs body on an IOP thread (card-driver routines are called there) and
// returns once it has ended.
void onIop(const std::function<void()> &body);

// Loads one of the platform's stand-in modules ("iomanx", "usbd", "usbmass",
// "dev9", "filexio", "hdd", "ata", "pfs", "poweroff").
void loadStandIn(const std::string &name);

} // namespace storage_test
