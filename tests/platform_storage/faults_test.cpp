// Fault injection: the N-th call of each kind fails, once or from then on, and power-off forgets it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "platform/console/faults.h"
#include "platform/console/storage.h"
#include "platform/iop/iop_file.h"
#include "platform/iop/iop_kernel.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;
using twk::FaultKind;

constexpr std::uint32_t CARD_PAGES = 64;
constexpr int PS2_PORT = 0;
constexpr int PSX_PORT = 1;
constexpr u32 PAGE_BYTES = PS2_PAGE_SIZE;
constexpr u32 FRAME_BYTES = PSX_FRAME_SIZE;
constexpr u32 ALLOCATION_BYTES = 256;
constexpr s32 THREAD_PRIORITY = 50;
constexpr u32 THREAD_STACK_BYTES = 0x1000;
// Calls per run of calls(); every expected string in the tests has exactly this many characters,
// so changing it means rewriting each expectation.
constexpr int CALLS = 5;

// Body for the ThreadCreation check: it exits and deletes itself at once, so each started thread
// ends right away.
void idleThread(void *) { iopExitDeleteThread(); }

class FaultTest : public ::testing::Test {
protected:
    // Used both by the console member's initializer and after power-off; the host subfolder is
    // created before the options point at it.
    static twk::ConsoleOptions options(const TempFolder &folder)
    {
        std::filesystem::create_directories(folder.file("host"));
        twk::ConsoleOptions o = twk::test::testConsoleOptions();
        o.hostFolder = folder.file("host");
        return o;
    }
    void SetUp() override
    {
        driver = loadCardDriver();
        loadStandIn("iomanx");
        std::string error;
        // ASSERT ends SetUp on failure, so a test body never runs without both cards, the
        // detection and an open descriptor.
        ASSERT_TRUE(twk::createCardFile(folder.file("a.ps2"), twk::CardKind::PS2, CARD_PAGES, &error));
        ASSERT_TRUE(twk::createCardFile(folder.file("b.mcr"), twk::CardKind::PSX, 0, &error));
        ASSERT_TRUE(twk::insertCard(PS2_PORT, folder.file("a.ps2"), &error)) << error;
        ASSERT_TRUE(twk::insertCard(PSX_PORT, folder.file("b.mcr"), &error)) << error;
        // Detection and the open run through onIop on an IOP thread; fd stays open for the whole
        // test, so FileRead and FileWrite reuse one descriptor.
        onIop([this] {
            driver.detect(PS2_PORT, 0);
            driver.detect(PSX_PORT, 0);
            fd = iopOpen("host:file.bin", IOP_O_RDWR | IOP_O_CREAT, 0);
        });
        ASSERT_GE(fd, 1);
    }

    // One call of the kind, on an IOP thread; true when it succeeded.
    bool call(FaultKind kind)
    {
        // ok and buffer are captured by reference and read back after onIop returns.
        bool ok = false;
        std::vector<u8> buffer(PAGE_BYTES);
        onIop([&] {
            switch (kind) {
            case FaultKind::CardRead:
                // Card kinds use page or block 0 on the PS2 port and frame kinds use frame 0 on
                // the PSX port; each counts a return of 0 as success.
                ok = driver.readPage(PS2_PORT, 0, 0, buffer.data()) == 0;
                break;
            case FaultKind::CardWrite:
                ok = driver.writePage(PS2_PORT, 0, 0, buffer.data(), nullptr) == 0;
                break;
            case FaultKind::CardErase:
                ok = driver.eraseBlock(PS2_PORT, 0, 0, nullptr) == 0;
                break;
            case FaultKind::FrameRead:
                ok = driver.readFrame(PSX_PORT, 0, 0, buffer.data()) == 0;
                break;
            case FaultKind::FrameWrite:
                ok = driver.writeFrame(PSX_PORT, 0, 0, buffer.data(), FRAME_BYTES) == 0;
                break;
            case FaultKind::CardSync:
                // A written page, synced at the flush; detected first, past
                // the refusal an earlier failed sync left.
                driver.detect(PS2_PORT, 0);
                // The && skips the flush when the write fails, so a failed sync shows as a nonzero
                // flush after a successful write.
                ok = driver.writePage(PS2_PORT, 0, 0, buffer.data(), nullptr) == 0 &&
                     driver.flush(PS2_PORT, 0) == 0;
                break;
            case FaultKind::FileOpen: {
                // Another file: the one held open for writing is not shared.
                s32 other = iopOpen("host:other.bin", IOP_O_RDWR | IOP_O_CREAT, 0);
                ok = other >= 1;
                if (ok)
                    iopClose(other);
                break;
            }
            case FaultKind::FileRead:
                // Seeking back to 0 makes every call read the same spot; only a negative read
                // result counts as failure.
                ok = iopLseek(fd, 0, IOP_SEEK_SET) == 0 && iopRead(fd, buffer.data(), 1) >= 0;
                break;
            case FaultKind::FileWrite:
                // Each success appends a byte and moves the offset on; no check here depends on
                // the file's length.
                ok = iopWrite(fd, buffer.data(), 1) == 1;
                break;
            case FaultKind::FileSync:
            case FaultKind::FileRename:
            case FaultKind::FileMove: {
                // A file of this program's to a free name: synced, then
                // renamed (moved, where renameat2's flags are not offered).
                twk::answerNewerCalls(0, kind == FaultKind::FileMove ? ENOSYS : 0);
                s32 renamed = iopOpen("host:r.bin", IOP_O_RDWR | IOP_O_CREAT, 0);
                // On success the target is removed, so the next call finds s.bin free again.
                ok = iopRename("host:r.bin", "host:s.bin") == 0;
                if (ok)
                    iopRemove("host:s.bin");
                iopClose(renamed);
                // Reset even when the rename failed; otherwise an ENOSYS answer would carry into
                // later calls and kinds.
                twk::answerNewerCalls(0, 0);
                break;
            }
            case FaultKind::FileRemove: {
                s32 removed = iopOpen("host:r.bin", IOP_O_RDWR | IOP_O_CREAT, 0);
                // The remove happens while the handle is still open; the next call recreates r.bin
                // through IOP_O_CREAT.
                ok = iopRemove("host:r.bin") == 0;
                iopClose(removed);
                break;
            }
            case FaultKind::Allocation: {
                void *block = iopAllocSysMemory(IOP_ALLOC_FIRST, ALLOCATION_BYTES, nullptr);
                ok = block != nullptr;
                // Freed right away, so repeated calls don't pile up allocations.
                if (ok)
                    iopFreeSysMemory(block);
                break;
            }
            case FaultKind::ThreadCreation: {
                IopThreadParams params{0, 0, idleThread, THREAD_STACK_BYTES, THREAD_PRIORITY};
                s32 id = iopCreateThread(&params);
                // Ids below 1 mean failure; a created thread is started so that idleThread runs
                // and deletes it.
                ok = id >= 1;
                if (ok)
                    iopStartThread(id, nullptr);
                break;
            }
            }
        });
        return ok;
    }
    // The results of CALLS calls, as 'o' (succeeded) and 'x' (failed).
    std::string calls(FaultKind kind)
    {
        std::string results;
        // Each call is its own onIop round, so a kind's calls are counted one by one in order.
        for (int i = 0; i < CALLS; ++i)
            results += call(kind) ? 'o' : 'x';
        return results;
    }

    TempFolder folder;
    Console console{options(folder)};
    Driver driver;
    s32 fd = -1;
};

TEST_F(FaultTest, TheNthCallFailsOnceOrFromThenOn)
{
    const FaultKind kinds[] = {FaultKind::CardRead,  FaultKind::CardWrite,  FaultKind::CardErase,
                               FaultKind::FrameRead, FaultKind::FrameWrite, FaultKind::CardSync,
                               FaultKind::FileOpen,  FaultKind::FileRead,   FaultKind::FileWrite,
                               FaultKind::FileSync,  FaultKind::FileRename, FaultKind::FileRemove,
                               FaultKind::FileMove,  FaultKind::Allocation,
                               FaultKind::ThreadCreation};
    // The build fails if a kind is added to the enum but not to this list.
    static_assert(std::size(kinds) == twk::FAULT_KIND_COUNT);
    for (FaultKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(calls(kind), "ooooo");
        // Counting starts at the injection: with 3, only the third call fails, giving ooxoo; with
        // FAULT_FROM_THEN_ON and 2, every call from the second on fails, giving oxxxx.
        twk::injectFault(kind, 3);
        EXPECT_EQ(calls(kind), "ooxoo") << "the third call from now, once";
        twk::injectFault(kind, 2, twk::FAULT_FROM_THEN_ON);
        EXPECT_EQ(calls(kind), "oxxxx") << "from the second on";
        // The third argument fails calls 1 and 2, giving xxooo; calls 3 to 5 succeeding also shows
        // that this injection replaced the earlier from-then-on fault.
        twk::injectFault(kind, 1, 2);
        EXPECT_EQ(calls(kind), "xxooo") << "two calls";
        // This fault is never reached by a call; clearFaults removes it, and the next run gives
        // ooooo.
        twk::injectFault(kind, 2, twk::FAULT_FROM_THEN_ON);
        twk::clearFaults();
        EXPECT_EQ(calls(kind), "ooooo") << "cleared";
    }
}

TEST_F(FaultTest, OtherKindsAndPowerOffAreUntouched)
{
    // CardWrite fails from its first call on, while CardRead on the same PS2 port and FrameWrite
    // on the PSX port keep succeeding.
    twk::injectFault(FaultKind::CardWrite, 1, twk::FAULT_FROM_THEN_ON);
    EXPECT_EQ(calls(FaultKind::CardRead), "ooooo");
    EXPECT_EQ(calls(FaultKind::FrameWrite), "ooooo");
    EXPECT_EQ(calls(FaultKind::CardWrite), "xxxxx");
    twk::powerOffConsole();
    std::string error;
    ASSERT_TRUE(twk::bootConsole(options(folder), &error)) << error;
    // After the reboot the driver is reloaded and the PS2 card reinserted and detected before
    // calling again; the PSX card is not needed, because only CardWrite is checked.
    driver = loadCardDriver();
    ASSERT_TRUE(twk::insertCard(PS2_PORT, folder.file("a.ps2"), &error)) << error;
    onIop([this] { driver.detect(PS2_PORT, 0); });
    EXPECT_EQ(calls(FaultKind::CardWrite), "ooooo") << "power-off forgets the faults";
}

} // namespace
