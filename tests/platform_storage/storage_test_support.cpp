// Helpers of the storage tests.
#include "storage_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/console/iop_core.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_modules.h"
#include "platform/iop/iop_library.h"

namespace storage_test {
namespace {

constexpr double TEST_CLOCK_SPEED = 100.0;
constexpr s32 TEST_IOP_PRIORITY = 40;

struct DriverSlots {
    int detect, detectOld, type, geometry, ioSema, readPage, writePage, eraseBlock, readFrame,
        writeFrame;
};
constexpr DriverSlots SLOTS = {21, 5, 39, 43, 53, 18, 19, 17, 29, 30};

IopRoutine *libraryEntries(const char *name, u16 version)
{
    IopLibraryDescriptor descriptor{};
    descriptor.version = version;
    std::memcpy(descriptor.name, name, strnlen(name, sizeof descriptor.name));
    return iopFindLibraryEntries(&descriptor);
}

template <typename Fn> Fn entryAt(IopRoutine *entries, int length, int slot)
{
    if (!entries || slot >= length)
        return nullptr;
    return reinterpret_cast<Fn>(entries[slot]);
}

std::string hexLine(const std::uint8_t *bytes, std::size_t from, std::size_t to)
{
    std::string text;
    char cell[4];
    for (std::size_t i = from; i < to; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
        text += cell;
    }
    return text;
}

} // namespace

Console::Console(twk::ConsoleOptions options)
{
    if (options.clockSpeed == 1.0)
        options.clockSpeed = TEST_CLOCK_SPEED;
    std::string error;
    if (!twk::bootConsole(options, &error))
        throw std::runtime_error("boot: " + error);
}

Console::~Console() { twk::powerOffConsole(); }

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
    EXPECT_GE(eeLoadRomModule("rom0:XMCMAN", 0, nullptr), 1);
    Driver driver;
    IopRoutine *entries = libraryEntries(CARD_DRIVER_LIBRARY, version);
    int length = libraryLength(CARD_DRIVER_LIBRARY, version);
    bool old = (version >> 8) == 1;
    driver.detect = entryAt<CardDetectFn>(entries, length, old ? SLOTS.detectOld : SLOTS.detect);
    driver.type = entryAt<CardTypeFn>(entries, length, SLOTS.type);
    if (!old) {
        driver.geometry = entryAt<CardGeometryFn>(entries, length, SLOTS.geometry);
        driver.ioSema = entryAt<CardIoSemaFn>(entries, length, SLOTS.ioSema);
    }
    driver.readPage = entryAt<CardReadPageFn>(entries, length, SLOTS.readPage);
    driver.writePage = entryAt<CardWritePageFn>(entries, length, SLOTS.writePage);
    driver.eraseBlock = entryAt<CardEraseBlockFn>(entries, length, SLOTS.eraseBlock);
    driver.readFrame = entryAt<CardReadFrameFn>(entries, length, SLOTS.readFrame);
    driver.writeFrame = entryAt<CardWriteFrameFn>(entries, length, SLOTS.writeFrame);
    return driver;
}

void onIop(const std::function<void()> &body)
{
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
    eeApplyLoadFromMemoryPatch();
    for (const Named &entry : IMAGES) {
        if (name == entry.name) {
            EeModuleImage image = entry.image();
            s32 result = 0;
            ASSERT_GE(eeLoadModuleBuffer(image.bytes, image.size, 0, nullptr, &result), 1) << name;
            return;
        }
    }
    FAIL() << "no stand-in " << name;
}

std::string describeDifference(const std::uint8_t *expected, const std::uint8_t *actual,
                               std::size_t size, std::uint64_t baseOffset)
{
    std::size_t first = 0;
    while (first < size && expected[first] == actual[first])
        ++first;
    if (first == size)
        return {};
    std::size_t differing = 0;
    for (std::size_t i = first; i < size; ++i)
        differing += expected[i] != actual[i];
    std::size_t to = std::min(size, first + 16);
    return "bytes differ from offset " + std::to_string(baseOffset + first) + " (" +
           std::to_string(differing) + " of " + std::to_string(size) + " differ)\n  expected: " +
           hexLine(expected, first, to) + "\n  actual:   " + hexLine(actual, first, to);
}

std::vector<std::uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace storage_test
