// The image tests' console, folders and byte helpers.
#include "tests/images/image_harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/console/storage.h"
#include "platform/ee/ee_hdd.h"
#include "tests/support/ecc_reference.h"

namespace images {

namespace fs = std::filesystem;

// Implements the image tests' fixture and byte helpers. The card-file helpers split PS2 raw pages
// into data and spare areas, and the folder helpers snapshot a tree so that `expectUntouched` can
// compare it after an operation. `ImageTest` builds per-test hdd, usb and host folders under a
// temporary folder, creates and inserts card files, and drives card operations over RPC. `run`
// mounts `pfs0:` when nothing is mounted, sends the request and polls its status. It then sends a
// request that is refused at once, which waits out the worker, and `iopText` drops that refusal's
// line from the console text.
CardOpStatus status(std::uint32_t progress, std::uint32_t finished, std::uint32_t failed)
{
    return CardOpStatus{progress, finished, failed};
}


Bytes pageData(const Bytes &card)
{
    Bytes data;
    // Integer division drops any tail short of a whole raw page; a file of 2.5 raw pages yields 2
    // * PAGE_SIZE bytes of data.
    std::size_t pages = card.size() / RAW_PAGE_SIZE;
    data.reserve(pages * PAGE_SIZE);
    for (std::size_t page = 0; page < pages; page++) {
        auto start = card.begin() + static_cast<std::ptrdiff_t>(page * RAW_PAGE_SIZE);
        // Only the first PAGE_SIZE bytes of each raw page are copied, so the SPARE_SIZE bytes
        // after them are skipped and the data comes out contiguous.
        data.insert(data.end(), start, start + PAGE_SIZE);
    }
    return data;
}

::testing::AssertionResult sparesHoldEcc(const Bytes &card)
{
    std::size_t pages = card.size() / RAW_PAGE_SIZE;
    for (std::size_t page = 0; page < pages; page++) {
        const std::uint8_t *data = card.data() + page * RAW_PAGE_SIZE;
        Bytes expected(SPARE_SIZE, 0);
        // The expected spare area comes from the reference ECC of the page's data; the loop stops
        // at the first page that differs and reports the first differing byte.
        twk::test::referencePageEcc(data, PAGE_SIZE, expected.data());
        Bytes actual(data + PAGE_SIZE, data + RAW_PAGE_SIZE);
        if (expected != actual)
            return ::testing::AssertionFailure()
                   << "spare area of page " << page << ": " << sameBytes(expected, actual).message();
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> folderNames(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified, so the names are sorted to compare them with an
    // expected vector.
    std::sort(names.begin(), names.end());
    return names;
}

FolderSnapshot snapshot(const fs::path &root)
{
    FolderSnapshot files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), root).string();
        // A link is recorded as its target text after "-> " rather than what it leads to.
        // disable_recursion_pending keeps a link to a folder from being entered.
        if (it->is_symlink()) {
            std::string target = "-> " + fs::read_symlink(it->path()).string();
            files[name] = Bytes(target.begin(), target.end());
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            // Folders themselves get no entry, so an empty new folder goes unnoticed.
            files[name] = readFile(it->path());
        }
    }
    return files;
}

void expectUntouched(const FolderSnapshot &before, const fs::path &root,
                     const std::vector<std::string> &mayChange)
{
    auto changeable = [&](const std::string &name) {
        return std::find(mayChange.begin(), mayChange.end(), name) != mayChange.end();
    };
    FolderSnapshot after = snapshot(root);
    for (const auto &[name, bytes] : after) {
        auto earlier = before.find(name);
        // Names in mayChange are skipped both here and in the second pass, so they may appear,
        // change or vanish.
        if (changeable(name))
            continue;
        if (earlier == before.end())
            ADD_FAILURE() << "a new file " << name << " was left under " << root;
        else
            EXPECT_TRUE(sameBytes(earlier->second, bytes)) << name;
    }
    // The second pass catches files that existed before and are gone now.
    for (const auto &[name, bytes] : before)
        EXPECT_TRUE(after.count(name) || changeable(name)) << name << " is gone";
}

ImageTest::ImageTest()
{
    root_ = temp_.path();
    hdd_ = root_ / "hdd";
    usb_ = root_ / "usb";
    host_ = root_ / "host";
    // The hdd folder gets a `__common` subfolder because `run` mounts that partition at the PFS
    // mount point.
    fs::create_directories(hdd_ / "__common");
    fs::create_directories(usb_);
    fs::create_directories(host_);
}

ImageTest::~ImageTest() = default;

twk::ConsoleOptions ImageTest::consoleOptions() const
{
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    options.hddFolder = hdd_.string();
    options.usbFolder = usb_.string();
    options.hostFolder = host_.string();
    return options;
}

void ImageTest::SetUp()
{
    CardEngineTest::SetUp();
    if (HasFatalFailure())
        return;
    std::string error;
    ASSERT_TRUE(twk::test::loadDeviceStandIns(&error)) << error;
}

fs::path ImageTest::cardFile(int port, twk::CardKind kind) const
{
    // Any kind other than PS2 or PSX gets ".pda".
    const char *extension = kind == twk::CardKind::PS2 ? ".ps2" : kind == twk::CardKind::PSX ? ".mcr" : ".pda";
    return root_ / ("card" + std::to_string(port) + extension);
}

void ImageTest::insertBlank(int port, twk::CardKind kind, std::uint32_t pageCount,
                            const twk::CardInsertOptions &options)
{
    fs::path card = cardFile(port, kind);
    std::string error;
    // An ASSERT failure here returns only from this helper, so callers should check
    // HasFatalFailure.
    ASSERT_TRUE(twk::createCardFile(card.string(), kind, pageCount, &error)) << error;
    ASSERT_TRUE(twk::insertCard(port, card.string(), &error, options)) << error;
}

Bytes ImageTest::insertPatterned(int port, twk::CardKind kind, std::uint32_t pageCount,
                                 std::uint32_t seed, const twk::CardInsertOptions &options)
{
    fs::path card = cardFile(port, kind);
    std::string error;
    // EXPECT is used rather than ASSERT because gtest's ASSERT needs a function returning void.
    EXPECT_TRUE(twk::createCardFile(card.string(), kind, pageCount, &error)) << error;
    Bytes file = readFile(card);
    Bytes data;
    if (kind == twk::CardKind::PS2) {
        // For PS2 only the data areas get pattern bytes; the spare bytes that createCardFile wrote
        // stay as they were.
        data = patternBytes(std::size_t(pageCount) * PAGE_SIZE, seed);
        for (std::size_t page = 0; page < pageCount; page++)
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(page * PAGE_SIZE), PAGE_SIZE,
                        file.begin() + static_cast<std::ptrdiff_t>(page * RAW_PAGE_SIZE));
    } else {
        data = patternBytes(file.size(), seed);
        file = data;
    }
    writeFile(card, file);
    EXPECT_TRUE(twk::insertCard(port, card.string(), &error, options)) << error;
    return data;
}

std::string ImageTest::devicePath(Device device, const std::string &name) const
{
    // Only Usb maps to "mass0:"; every other device goes to the PFS mount point.
    return (device == Device::Usb ? "mass0:" : PFS_MOUNT_POINT) + name;
}

fs::path ImageTest::hostPath(Device device, const std::string &name) const
{
    return (device == Device::Usb ? usb_ : hdd_ / "__common") / name;
}

CardOpRequest ImageTest::request(int port, int cardType, const std::string &imagePath,
                                 const std::string &infoPath) const
{
    CardOpRequest r{};
    r.port = port;
    r.cardType = cardType;
    // snprintf cuts a path longer than the field and always ends it with a terminator.
    std::snprintf(r.imagePath, sizeof r.imagePath, "%s", imagePath.c_str());
    std::snprintf(r.infoPath, sizeof r.infoPath, "%s", infoPath.c_str());
    return r;
}

CardOpStatus ImageTest::waitFinished()
{
    CardOpStatus s{};
    // After 120 seconds without `finished`, the test fails and the last status read is returned.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        // As the EE's status query does: the record goes out and comes back.
        s = CardOpStatus{};
        callRpc(getStatus_FN, &s, sizeof s, &s, sizeof s);
        if (s.finished)
            return s;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ADD_FAILURE() << "the operation did not finish";
    return s;
}

CardOpStatus ImageTest::run(int function, const CardOpRequest &r)
{
    // The mount happens only when no partition is mounted yet.
    if (twk::pfsMountedPartition().empty()) {
        EXPECT_EQ(eeFileXioMount(PFS_MOUNT_POINT, EE_HDD_DEVICE "__common", EE_MOUNT_READ_WRITE), 0)
            << "mounting " << PFS_MOUNT_POINT;
    }
    callRpc(function, &r, sizeof r, nullptr, 0);
    CardOpStatus result = waitFinished();
    // A request is accepted only once the previous worker has ended: a
    // request the frame rejects at once (no port 2), which touches no card
    // and no file, tells us when the operation's worker is gone.
    CardOpRequest settle{};
    settle.port = 2;
    // Its status is awaited and discarded; only the wait matters here.
    callRpc(unformatPS2_FN, &settle, sizeof settle, nullptr, 0);
    waitFinished();
    return result;
}

std::uint64_t ImageTest::cardCalls(twk::CardCall call) const
{
    std::uint64_t count = 0;
    for (const auto &record : twk::cardCallLog())
        count += record.call == call;
    return count;
}

std::string ImageTest::iopText() const
{
    // Without the refusal of the settling request that run() sends.
    const std::string settled = "IOP: unformatPS2 refused: there is no port 2\n";
    std::string text = twk::iopConsoleText();
    // Every occurrence is erased, and the search resumes at the same position because the text
    // after it has moved up.
    for (std::size_t at = text.find(settled); at != std::string::npos; at = text.find(settled, at))
        text.erase(at, settled.size());
    return text;
}

} // namespace images
