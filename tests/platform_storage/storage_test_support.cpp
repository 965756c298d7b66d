// Helpers of the storage tests.
#include "storage_test_support.h"

#include <cstring>

#include "platform/console/iop_core.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_modules.h"
#include "platform/iop/iop_library.h"

namespace storage_test {
namespace {

// The priority onIop passes for each thread it runs a body on.
constexpr s32 TEST_IOP_PRIORITY = 40;

// Looks the table up by a descriptor holding only name and version. The zeroed descriptor pads a
// short name with zeros; a name as long as the field is copied without a terminator.
IopRoutine *libraryEntries(const char *name, u16 version)
{
    IopLibraryDescriptor descriptor{};
    descriptor.version = version;
    std::memcpy(descriptor.name, name, strnlen(name, sizeof descriptor.name));
    return iopFindLibraryEntries(&descriptor);
}

// Gives null for a missing table or for a slot at or past the table's length, so a Driver field
// stays null instead of reading past the null that ends the table.
template <typename Fn> Fn entryAt(IopRoutine *entries, int length, int slot)
{
    if (!entries || slot >= length)
        return nullptr;
    return reinterpret_cast<Fn>(entries[slot]);
}

} // namespace

// Counts entries up to the first null, which ends the table. Returning -1 keeps a missing library
// apart from an empty one, which returns 0.
int libraryLength(const char *name, u16 version)
{
    IopRoutine *entries = libraryEntries(name, version);
    if (!entries)
        return -1;
    int length = 0;
    while (entries[length])
        ++length;
    return length;
}

Driver loadCardDriver(u16 version)
{
    // The module is loaded before its library is looked up. A result below 1 is recorded as a
    // failure, but binding goes on and leaves every routine null.
    EXPECT_GE(eeLoadRomModule("rom0:XMCMAN", 0, nullptr), 1);
    Driver driver;
    IopRoutine *entries = libraryEntries(CARD_DRIVER_LIBRARY, version);
    int length = libraryLength(CARD_DRIVER_LIBRARY, version);
    // The old version keeps detect at another slot and binds no geometry, io semaphore or flush
    // routine; those stay null.
    bool old = version == CARD_DRIVER_VERSION_OLD;
    driver.detect =
        entryAt<CardDetectFn>(entries, length, old ? CARD_SLOT_DETECT_OLD : CARD_SLOT_DETECT);
    driver.type = entryAt<CardTypeFn>(entries, length, CARD_SLOT_CARD_TYPE);
    if (!old) {
        driver.geometry = entryAt<CardGeometryFn>(entries, length, CARD_SLOT_GEOMETRY);
        driver.ioSema = entryAt<CardIoSemaFn>(entries, length, CARD_SLOT_IO_SEMA);
        driver.flush = entryAt<CardFlushFn>(entries, length, CARD_SLOT_FLUSH);
    }
    driver.readPage = entryAt<CardReadPageFn>(entries, length, CARD_SLOT_READ_PAGE);
    driver.writePage = entryAt<CardWritePageFn>(entries, length, CARD_SLOT_WRITE_PAGE);
    driver.eraseBlock = entryAt<CardEraseBlockFn>(entries, length, CARD_SLOT_ERASE_BLOCK);
    driver.readFrame = entryAt<CardReadFrameFn>(entries, length, CARD_SLOT_READ_FRAME);
    driver.writeFrame = entryAt<CardWriteFrameFn>(entries, length, CARD_SLOT_WRITE_FRAME);
    return driver;
}

void onIop(const std::function<void()> &body)
{
    // A failed ASSERT here ends only this helper, and the caller goes on after it.
    ASSERT_TRUE(twk::coreRunOnIopThread(body, TEST_IOP_PRIORITY));
}

void loadStandIn(const std::string &name)
{
    struct Named {
        const char *name;
        EeModuleImage (*image)(void);
    };
    static const Named IMAGES[] = {
        {"iomanx", eeModuleIomanx}, {"usbd", eeModuleUsbd},       {"usbmass", eeModuleUsbMass},
        {"dev9", eeModuleDev9},     {"filexio", eeModuleFileXio}, {"hdd", eeModuleHdd},
        {"ata", eeModuleAta},       {"pfs", eeModulePfs},         {"poweroff", eeModulePoweroff},
    };
    // The patch is applied before any module is loaded from a buffer. Each name matches at most
    // one entry, so the loop returns after loading it.
    eeApplyLoadFromMemoryPatch();
    for (const Named &entry : IMAGES) {
        if (name == entry.name) {
            EeModuleImage image = entry.image();
            s32 result = 0;
            ASSERT_GE(eeLoadModuleBuffer(image.bytes, image.size, 0, nullptr, &result), 1) << name;
            return;
        }
    }
    // A name matching no entry fails the test.
    FAIL() << "no stand-in " << name;
}

} // namespace storage_test
