// One command run in-process from the command line to its end, on a booted
// console with the real card engine: exit value, pauses, what reached the card
// engine, and the last frame shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "ee/core/progress_cmd.h"
#include "ee/core/run_cmd.h"
#include "ee/core/stage_pause.h"
#include "ee/engine/card_engine.h"
#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/console/storage.h"

namespace {

namespace fs = std::filesystem;

// This is the fill byte for cardTable before each run; a cardType still reading 0xA5A5A5A5
// afterwards means the card table was never fetched.
const u8 UNTOUCHED = 0xA5;

class RunTest : public twk_test::CoreTest {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place with a unique name and creates the folder. Its hdd and
        // usb subfolders become the console's storage through options, which are set before
        // CoreTest::SetUp, the same order the case loop uses when it changes hddFolder and
        // restarts.
        char pattern[] = "/tmp/twk-core-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "hdd" / "__common");
        fs::create_directories(dir / "usb");
        options.hddFolder = (dir / "hdd").string();
        options.usbFolder = (dir / "usb").string();
        CoreTest::SetUp();
    }
    void TearDown() override
    {
        // The base fixture is torn down first. The folder is then removed with the error_code
        // overload, so a failed removal does not throw.
        CoreTest::TearDown();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Creates a card file of the given kind with 16384 as its size argument under the temporary
    // folder and inserts it into the port; a failing ASSERT returns only from this helper.
    void insert(int port, twk::CardKind kind, const char *name)
    {
        std::string path = (dir / name).string(), error;
        ASSERT_TRUE(twk::createCardFile(path, kind, 16384, &error)) << error;
        ASSERT_TRUE(twk::insertCard(port, path, &error)) << error;
    }
    fs::path dir;
};

struct RunCase {
    const char *name;
    std::vector<std::string> arguments;
    bool withHdd;
    s32 result;
    u32 pauses;           // stagePause runs of the whole command
    const char *message;  // a line the EE console must hold, or nullptr
    bool sent;            // an operation request reached the card engine
    bool tableRead;       // the card table was fetched
    const char *cells;    // the bar of the last frame; nullptr: nothing drawn
};

const char *const FULL_BAR = "#####################";
const char *const EMPTY_BAR = ".....................";

// Which of the 21 bar cells of the last frame have ink; "blank" for a frame
// without any.
std::string lastFrameBar()
{
    // An all-zero frame counts as blank; otherwise each of the 21 cells is judged by a 10 × 20
    // pixel box.
    std::vector<u8> rgb;
    if (!twk::displayLastFrame(&rgb))
        return "no frame";
    if (std::all_of(rgb.begin(), rgb.end(), [](u8 b) { return b == 0; }))
        return "blank";
    std::string cells;
    for (int i = 0; i < 21; ++i) {
        // Cell i starts PROGRESS_CELL_STEP × i pixels right of PROGRESS_CELL_X. A pixel counts as
        // ink when its first colour byte is above 48.
        int x0 = PROGRESS_CELL_X + PROGRESS_CELL_STEP * i, ink = 0;
        for (int y = PROGRESS_BAR_Y; y < PROGRESS_BAR_Y + 20; ++y)
            for (int x = x0; x < x0 + 10; ++x)
                ink += rgb[(size_t(y) * twk::SCREEN_WIDTH + size_t(x)) * twk::RGB_BYTES] > 48;
        cells += ink ? '#' : '.';
    }
    return cells;
}

TEST_F(RunTest, CommandsToTheirEnd)
{
    // Every command pauses 5 times except an image on USB, which pauses 7. The refused cases
    // differ in whether the card table was already fetched and whether any frame was drawn.
    const RunCase cases[] = {
        {.name = "quick format", .arguments = {"-fformat"}, .withHdd = true,
         .result = RUN_SUCCEEDED, .pauses = 5, .message = "100.0%", .sent = true, .tableRead = true,
         .cells = FULL_BAR},
        {.name = "image on USB pauses twice more", .arguments = {"-make_img=mass0:card.bin"},
         .withHdd = true, .result = RUN_SUCCEEDED, .pauses = 7, .message = "100.0%", .sent = true,
         .tableRead = true, .cells = FULL_BAR},
        {.name = "image on the hard disk", .arguments = {"-make_img=hdd0:__common/card.bin"},
         .withHdd = true, .result = RUN_SUCCEEDED, .pauses = 5,
         .message = "EE: party: hdd0:__common, file: pfs0:card.bin", .sent = true,
         .tableRead = true, .cells = FULL_BAR},
        {.name = "no card and no force option", .arguments = {"-unformat", "-port=1"},
         .withHdd = true, .result = RUN_FAILED, .pauses = 5,
         .message = "Operacja zakonczona niepowodzeniem", .sent = false, .tableRead = true,
         .cells = EMPTY_BAR},
        {.name = "refused by the card engine", .arguments = {"-forceps2", "-psize=0", "-nformat"},
         .withHdd = true, .result = RUN_FAILED, .pauses = 5,
         .message = "Operacja zakonczona niepowodzeniem", .sent = true, .tableRead = true,
         .cells = EMPTY_BAR},
        // Refused before sending: no frame is drawn.
        {.name = "port out of range", .arguments = {"-nformat", "-port=2"}, .withHdd = true,
         .result = RUN_FAILED, .pauses = 5, .message = "Nieprawidlowy port: 2", .sent = false,
         .tableRead = false, .cells = nullptr},
        {.name = "no hard disk", .arguments = {"-make_img=hdd0:__common/card.bin"},
         .withHdd = false, .result = RUN_FAILED, .pauses = 5,
         .message = "Brak sformatowanego dysku twardego!", .sent = false, .tableRead = true,
         .cells = nullptr},
        {.name = "HDD path without a slash", .arguments = {"-restore_img=hdd0:card.bin"},
         .withHdd = true, .result = RUN_FAILED, .pauses = 5, .message = "Problem ze sciezka",
         .sent = false, .tableRead = true, .cells = nullptr},
        {.name = "image that would be its own info file",
         .arguments = {"-make_img=hdd0:__common/card.mci"}, .withHdd = true, .result = RUN_FAILED,
         .pauses = 5, .message = "Obraz i jego plik info to ten sam plik: pfs0:card.mci",
         .sent = false, .tableRead = true, .cells = nullptr},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The hard disk folder is dropped only for the no-disk case and is restored at the end of
        // every iteration.
        if (!c.withHdd)
            options.hddFolder.clear();
        // Restarting the base fixture gives each case a fresh console. Only port 0 gets a card, so
        // port 1 is empty.
        CoreTest::TearDown();
        CoreTest::SetUp();
        insert(0, twk::CardKind::PS2, "card.ps2");
        memset(cardTable, UNTOUCHED, sizeof(cardTable));
        // The pause counter is global, so a run's pauses are counted as the difference across it.
        u32 pausesBefore = stagePauseCount;

        twk_test::Argv argv(c.arguments);
        EXPECT_EQ(runCommandLine(argv.argc(), argv.argv(), EDITION_CMD), c.result);

        EXPECT_EQ(stagePauseCount - pausesBefore, c.pauses);
        std::vector<std::string> ee = twk_test::lines(twk::eeConsoleText());
        // The message must match a whole console line, and every run, failed or not, must end with
        // the same closing line.
        EXPECT_NE(std::find(ee.begin(), ee.end(), c.message), ee.end()) << twk::eeConsoleText();
        EXPECT_EQ(ee.back(), "Komenda wykonana!");
        // "_RPC();" in the IOP console marks that an operation request reached the card engine.
        EXPECT_EQ(twk::iopConsoleText().find("_RPC();") != std::string::npos, c.sent)
            << twk::iopConsoleText();
        EXPECT_EQ(cardTable[0].cardType != s32(0xA5A5A5A5), c.tableRead);
        // A case with no expected cells expects a blank frame.
        EXPECT_EQ(lastFrameBar(), c.cells ? c.cells : "blank");
        // No run may leave a partition mounted.
        EXPECT_EQ(twk::pfsMountedPartition(), "");
        options.hddFolder = (dir / "hdd").string();
    }
}

// An HDD path whose info path would not fit is refused before "pfs0:" is
// mounted: nothing is left mounted for the next request.
TEST_F(RunTest, RefusedHddPathMountsNothing)
{
    fs::create_directories(dir / "hdd" / "p");
    insert(0, twk::CardKind::PS2, "card.ps2");
    std::string name(250, 'n'); // "pfs0:" and these fit; with ".mci" they do not
    twk_test::Argv argv({"-make_img=hdd0:p/" + name});
    EXPECT_EQ(runCommandLine(argv.argc(), argv.argv(), EDITION_CMD), RUN_FAILED);
    EXPECT_NE(twk::eeConsoleText().find("Za dluga sciezka obrazu!\n"), std::string::npos);
    EXPECT_EQ(twk::pfsMountedPartition(), "");
    // The over-long image file is never created in the partition folder.
    EXPECT_FALSE(fs::exists(dir / "hdd" / "p" / name));
}

} // namespace
