// The fuzz targets' console: boot once, folders, cards, requests followed to their end.
#include "tests/fuzz/fuzz_console.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/memory_card.h"
#include "platform/console/card_file.h"
#include "platform/console/console.h"
#include "platform/console/storage.h"
#include "platform/ee/ee_hdd.h"
#include "tests/support/ecc_reference.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/test_console.h"

namespace twk::fuzz {
namespace {

namespace fs = std::filesystem;

// Console time runs this much faster than the host's: the engine's sleeps
// between polls shrink to nothing.
constexpr double FUZZ_CLOCK_SPEED = 1000.0;
// Host time an operation may take before it counts as hung: the longest, a
// format of the largest page count on a small card, takes a few seconds.
constexpr auto OPERATION_LIMIT = std::chrono::seconds(60);
constexpr auto POLL_PAUSE = std::chrono::microseconds(50);
constexpr const char *HDD_PARTITION = "hdd0:__common";
constexpr const char *OUTSIDE_FILE = "keep.txt";

twk::test::RpcClient engine;

const char *extensionOf(CardKind kind)
{
    return kind == CardKind::PS2 ? ".ps2" : kind == CardKind::PSX ? ".mcr" : ".pda";
}

} // namespace

FuzzConsole &FuzzConsole::get()
{
    static FuzzConsole console;
    return console;
}

FuzzConsole::FuzzConsole()
{
    root_ = temp_.path();
    fs::create_directories(hddPartition());
    fs::create_directories(usb());
    fs::create_directories(host());
    fs::create_directories(root_ / "outside");
    writeBytes(root_ / "outside" / OUTSIDE_FILE, Bytes{'k', 'e', 'e', 'p'});

    ConsoleOptions options = twk::test::testConsoleOptions();
    options.clockSpeed = FUZZ_CLOCK_SPEED;
    options.hddFolder = (root_ / "hdd").string();
    options.usbFolder = usb().string();
    options.hostFolder = host().string();
    std::string error;
    FUZZ_CHECK(bootConsole(options, &error), "boot: %s", error.c_str());
    FUZZ_CHECK(twk::test::prepareIop(&error), "IOP: %s", error.c_str());
    s32 moduleResult = -1;
    FUZZ_CHECK(twk::test::loadModuleFile(twk::test::cardEnginePath(), "", &moduleResult, &error) > 0 &&
                   moduleResult == 0,
               "card engine: %s", error.c_str());
    FUZZ_CHECK(engine.bind(CARD_RPC_SERVER_ID), "the card engine's server never appeared");
    FUZZ_CHECK(twk::test::loadDeviceStandIns(&error), "%s", error.c_str());
}

// At the process's end, whatever the last request left running.
FuzzConsole::~FuzzConsole()
{
    powerOffConsole();
    FUZZ_CHECK(!consoleBooted(), "the console did not power off");
}

void FuzzConsole::reset()
{
    for (int port = 0; port < CARD_PORT_COUNT; port++) {
        if (cardIn_[port])
            pullCard(port);
        cardIn_[port] = false;
    }
    for (const fs::path &folder : {hddPartition(), usb(), host()}) {
        for (const auto &entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());
        fs::create_directory_symlink(root_ / "outside", folder / "up");
    }
    for (const auto &entry : fs::directory_iterator(root_))
        if (entry.is_regular_file())
            fs::remove(entry.path());
    clearConsoleText();
}

void FuzzConsole::insert(int port, CardKind kind, const Bytes &contents)
{
    fs::path path = root_ / ("card" + std::to_string(port) + extensionOf(kind));
    writeBytes(path, contents);
    std::string error;
    FUZZ_CHECK(insertCard(port, path.string(), &error), "port %d: %s", port, error.c_str());
    cardIn_[port] = true;
}

Bytes FuzzConsole::card(int port) const { return cardIn_[port] ? cardBytes(port) : Bytes{}; }

CardOpStatus FuzzConsole::waitFinal()
{
    auto deadline = std::chrono::steady_clock::now() + OPERATION_LIMIT;
    for (;;) {
        CardOpStatus s{};
        engine.call(getStatus_FN, &s, sizeof s, &s, sizeof s);
        if (s.finished)
            return s;
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline,
                   "no final status after %lld s; last {%u, %u, %u}",
                   (long long)OPERATION_LIMIT.count(), s.progress, s.finished, s.failed);
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

FuzzConsole::Outcome FuzzConsole::run(s32 function, const CardOpRequest &request)
{
    // As the request builders do before an image operation: the partition
    // is mounted again after the last worker unmounted it.
    if (pfsMountedPartition().empty())
        FUZZ_CHECK(eeFileXioMount(PFS_MOUNT_POINT, HDD_PARTITION, EE_MOUNT_READ_WRITE) == 0,
                   "pfs0: not mounted");
    CardOpRequest sent = request;
    engine.call(function, &sent, sizeof sent, nullptr, 0);
    Outcome outcome{waitFinal(), iopConsoleText()};
    // The engine answers a card-table query once the worker has ended (and
    // has unmounted "pfs0:" after an image operation).
    u8 table[CARD_TABLE_SIZE];
    engine.call(getCardTable_FN, nullptr, 0, table, sizeof table);
    return outcome;
}

Snapshot FuzzConsole::outsideDevices() const
{
    Snapshot files;
    const fs::path devices[] = {root_ / "hdd", usb(), host()};
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator();
         ++it) {
        bool inDevice = false;
        for (const fs::path &device : devices)
            inDevice = inDevice || it->path() == device;
        if (inDevice) {
            it.disable_recursion_pending();
            continue;
        }
        std::string name = it->path().filename().string();
        if (name.rfind("card", 0) == 0 && it->path().parent_path() == root_)
            continue;
        files[it->path().string()] = it->is_regular_file() ? twk::test::readFile(it->path()) : Bytes{};
    }
    return files;
}

void writeBytes(const fs::path &path, const Bytes &bytes)
{
    FUZZ_CHECK(twk::test::writeFile(path, bytes), "%s cannot be written", path.c_str());
}

Bytes ps2CardFromData(const Bytes &pageData)
{
    const std::size_t pages = pageData.size() / PS2_PAGE_SIZE;
    Bytes card(pages * PS2_RAW_PAGE_SIZE, 0);
    for (std::size_t page = 0; page < pages; page++) {
        const std::uint8_t *data = pageData.data() + page * PS2_PAGE_SIZE;
        std::uint8_t *raw = card.data() + page * PS2_RAW_PAGE_SIZE;
        std::memcpy(raw, data, PS2_PAGE_SIZE);
        twk::test::referencePageEcc(data, PS2_PAGE_SIZE, raw + PS2_PAGE_SIZE);
    }
    return card;
}

const Bytes &patternBytes(std::size_t size, std::uint32_t seed)
{
    // Made once: the targets ask for the same few again and again.
    static std::map<std::pair<std::size_t, std::uint32_t>, Bytes> made;
    auto at = made.find({size, seed});
    if (at == made.end())
        at = made.emplace(std::pair{size, seed}, twk::test::patternBytes(size, seed)).first;
    return at->second;
}

} // namespace twk::fuzz
