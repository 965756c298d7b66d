// Start-up and module loading on a booted console: resets, ROM modules, the
// embedded stacks with their arguments, the binding of the card engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "ee/core/command_line.h"
#include "ee/core/modules.h"
#include "ee/core/run_cmd.h"
#include "ee/core/stage_pause.h"
#include "ee/core/startup.h"
#include "ee/engine/card_engine.h"
#include "platform/console/faults.h"
#include "platform/console/console.h"
#include "platform/console/machine.h"
#include "platform/ee/ee_iop.h"

namespace {

using Names = std::vector<std::string>;

// These are the four ROM modules, loaded in this order after every IOP reset, and once when no
// reset is done.
const Names ROM_MODULES = {"eeLoadRomModule rom0:XSIO2MAN", "eeLoadRomModule rom0:XMCMAN",
                           "eeLoadRomModule rom0:XMCSERV", "eeLoadRomModule rom0:XPADMAN"};
// These are the service calls of one IOP reset, from the reset itself through re-initialising RPC
// and flushing caches 0 and 2.
const Names ONE_RESET = {"eeIopReset rom0:UDNL rom0:EELOADCNF",
                         "eeIopSync",
                         "eeFioExit",
                         "eeIopHeapExit",
                         "eeLoadFileExit",
                         "eeRpcExit",
                         "eeCmdExit",
                         "eeRpcInit",
                         "eeFlushCache 0",
                         "eeFlushCache 2"};
// These calls follow the ROM modules: pad set-up, two loader patches, then two modules loaded from
// buffers.
const Names AFTER_ROM = {"eePadReset", "eePadInit", "eeApplyLoadFromMemoryPatch",
                         "eeApplyAnyPathPatch", "eeLoadModuleBuffer iomanx",
                         "eeLoadModuleBuffer module"};

Names concat(std::initializer_list<Names> parts)
{
    Names all;
    for (const Names &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The modules loaded after the first `skip` loads: "name" or "name:args" with
// the argument bytes' NULs shown as '|'.
Names loadsAfter(size_t skip)
{
    // Formats the IOP module load log from entry skip onward, so a test can look only at the loads
    // made after a point it recorded.
    Names names;
    std::vector<twk::ModuleLoadRecord> log = twk::iopModuleLoadLog();
    for (size_t i = skip; i < log.size(); ++i) {
        std::string entry = log[i].name;
        if (!log[i].args.empty()) {
            std::string args = log[i].args;
            // NULs become '|' so that an argument block reads as one string; for example, the hdd
            // entry's arguments show as -o|4|-n|20|.
            for (char &c : args)
                if (c == '\0')
                    c = '|';
            entry += ":" + args;
        }
        names.push_back(entry);
    }
    return names;
}

std::vector<int> flags()
{
    // Copies all MODULE_COUNT flags of loadedModules, so a comparison also fails if the count of
    // flags changes.
    return std::vector<int>(loadedModules, loadedModules + MODULE_COUNT);
}

class StartUpTest : public twk_test::CoreTest {};

TEST_F(StartUpTest, ResetsTwiceOrNotAtAllThenStartsTheCardEngine)
{
    const struct {
        const char *name;
        int noIopReset;
        Names service;
        int resets;
        Names loads;
    } cases[] = {
        {.name = "with resets", .noIopReset = 0,
         .service =
             concat({{"eeRpcInit"}, ONE_RESET, ROM_MODULES, ONE_RESET, ROM_MODULES, AFTER_ROM}),
         .resets = 2,
         .loads = {"XSIO2MAN", "XMCMAN", "XMCSERV", "XPADMAN", "XSIO2MAN", "XMCMAN", "XMCSERV",
                   "XPADMAN", "iomanx", "tarnwick"}},
        {.name = "-no_iopreset", .noIopReset = 1,
         .service = concat({{"eeRpcInit"}, ROM_MODULES, AFTER_ROM}), .resets = 0,
         .loads = {"XSIO2MAN", "XMCMAN", "XMCSERV", "XPADMAN", "iomanx", "tarnwick"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts the fixture so that the logs and counts begin empty.
        TearDown();
        SetUp();
        commandLineOptions.noIopReset = c.noIopReset;
        // Every flag is preset to 1, so the check below shows startUpCmd clearing all but the
        // first.
        for (s32 &flag : loadedModules)
            flag = 1;

        EXPECT_EQ(startUpCmd(), 1);
        EXPECT_NE(cardRpcClient.server, nullptr);
        // With resets the log holds two full reset-and-ROM rounds; with -no_iopreset it holds one
        // ROM round and no reset.
        EXPECT_EQ(twk::eeServiceLog(), c.service);
        EXPECT_EQ(twk::iopResetCount(), c.resets);
        EXPECT_EQ(loadsAfter(0), c.loads);
        EXPECT_EQ(flags(), std::vector<int>({1, 0, 0, 0, 0, 0, 0, 0, 0}));
        // A successful start-up prints nothing on the EE console.
        EXPECT_EQ(twk::eeConsoleText(), "");
    }
}

TEST_F(StartUpTest, BindWithoutTheCardEngineServerFails)
{
    // The card engine cannot start its threads, so its server never registers.
    twk::injectFault(twk::FaultKind::ThreadCreation, 1, twk::FAULT_FROM_THEN_ON);
    // argc is 2, the program name and one option; the null terminator is not counted.
    const char *argv[] = {"tarnwick_cmd", "-nformat", nullptr};
    EXPECT_EQ(runCommandLine(2, argv, EDITION_CMD), RUN_FAILED);
    // The whole console text must be this single bind failure line.
    EXPECT_EQ(twk::eeConsoleText(), "twkEE: Problem z bindowaniem RPC, ret = 0\n");
}

class ModuleLoadingTest : public twk_test::CoreTest {
protected:
    // Patching after the base setup lets the loaders take modules from EE memory; without the
    // patch the loads fail, as FailedLoadStillCountsAsLoaded shows.
    void SetUp() override
    {
        CoreTest::SetUp();
        eeApplyLoadFromMemoryPatch();
    }
};

// Module names with their argument blocks, NULs shown as '|', in load order.
const Names HDD_STACK = {"filexio", "dev9", "ata", "hdd:-o|4|-n|20|",
                         "pfs:-m|4|-o|10|-n|40|", "poweroff"};
const Names USB_STACK = {"usbd", "usbmass"};

TEST_F(ModuleLoadingTest, EachStackLoadsOnceInItsOrderWithItsArguments)
{
    // iomanx is loaded only by the first call of each case. The USB loader pauses once on every
    // call, and the HDD loader never pauses.
    const struct {
        const char *name;
        s32 (*first)(void);
        s32 (*second)(void);
        Names firstLoads;
        Names secondLoads;
        u32 pauses;
    } cases[] = {
        {.name = "HDD then USB", .first = loadHddModules, .second = loadUsbModules,
         .firstLoads = concat({{"iomanx"}, HDD_STACK}), .secondLoads = USB_STACK, .pauses = 1},
        {.name = "USB then HDD", .first = loadUsbModules, .second = loadHddModules,
         .firstLoads = concat({{"iomanx"}, USB_STACK}), .secondLoads = HDD_STACK, .pauses = 1},
        {.name = "HDD twice", .first = loadHddModules, .second = loadHddModules,
         .firstLoads = concat({{"iomanx"}, HDD_STACK}), .secondLoads = {}, .pauses = 0},
        // The USB loader pauses also when it has nothing left to load.
        {.name = "USB twice", .first = loadUsbModules, .second = loadUsbModules,
         .firstLoads = concat({{"iomanx"}, USB_STACK}), .secondLoads = {}, .pauses = 2},
        {.name = "iomanX twice", .first = loadIomanModule, .second = loadIomanModule,
         .firstLoads = {"iomanx"}, .secondLoads = {}, .pauses = 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the flags lets every case start with nothing loaded.
        memset(loadedModules, 0, sizeof(loadedModules));
        // The log size is recorded before each call so that each call's loads are compared on
        // their own.
        size_t before = twk::iopModuleLoadLog().size();
        u32 pausesBefore = stagePauseCount;
        EXPECT_EQ(c.first(), 1);
        EXPECT_EQ(loadsAfter(before), c.firstLoads);
        size_t middle = twk::iopModuleLoadLog().size();
        EXPECT_EQ(c.second(), 1);
        EXPECT_EQ(loadsAfter(middle), c.secondLoads);
        EXPECT_EQ(stagePauseCount - pausesBefore, c.pauses);
    }
}

TEST_F(ModuleLoadingTest, FailedLoadStillCountsAsLoaded)
{
    // After a reset the loader takes nothing from EE memory until patched.
    eeIopReset("rom0:UDNL rom0:EELOADCNF", 0);
    // The call still returns 1 although pfs did not load, and the flags at index 0 and indices 3
    // to 8 end up set.
    EXPECT_EQ(loadHddModules(), 1);
    EXPECT_FALSE(twk::iopModuleLoaded("pfs"));
    EXPECT_EQ(flags(), std::vector<int>({1, 0, 0, 1, 1, 1, 1, 1, 1}));

    eeApplyLoadFromMemoryPatch();
    size_t before = twk::iopModuleLoadLog().size();
    // With the patch applied, a second call loads nothing, because the flags already mark these
    // modules as loaded.
    loadHddModules();
    EXPECT_EQ(loadsAfter(before), Names{});
}

} // namespace
