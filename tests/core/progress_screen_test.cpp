// Video set-up and the command progress screen, read back from the frame shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "ee/core/command_line.h"
#include "ee/core/progress_cmd.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "platform/console/display.h"

namespace {

const int TEXT_LINE = 20;   // rows below a line's top that hold its ink at scale 0.6
const int CELL_WIDTH = 10;  // a cell's ink lies within this of its x
const int INK = 48;         // a channel above this is text on the black screen

// The frame as a grid of pixels with ink.
class Frame {
public:
    explicit Frame(const std::vector<u8> &rgb) : rgb_(rgb) {}
    bool ink(int x, int y) const
    {
        // Pixels are row-major with RGB_BYTES per pixel, so (x, y) starts at (y * SCREEN_WIDTH +
        // x) * RGB_BYTES; there is no bounds check, so callers keep x and y on the screen.
        const u8 *p = &rgb_[(size_t(y) * twk::SCREEN_WIDTH + size_t(x)) * twk::RGB_BYTES];
        return p[0] > INK || p[1] > INK || p[2] > INK;
    }
    // Counts the ink pixels with x in [x0, x1) and y in [y0, y1).
    int inkIn(int x0, int y0, int x1, int y1) const // half-open box
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += ink(x, y);
        return n;
    }
    // The rightmost column with ink in the rows, or -1.
    int rightmostInk(int y0, int y1) const
    {
        // Scans one-column boxes from the right edge, so the first hit is the rightmost one.
        for (int x = twk::SCREEN_WIDTH - 1; x >= 0; --x)
            if (inkIn(x, y0, x + 1, y1))
                return x;
        return -1;
    }
    int leftmostInk(int y0, int y1) const
    {
        for (int x = 0; x < twk::SCREEN_WIDTH; ++x)
            if (inkIn(x, y0, x + 1, y1))
                return x;
        return -1;
    }

private:
    std::vector<u8> rgb_;
};

// When no frame is available, the failed expectation is recorded and an all-black frame of full
// size is used, so reads stay in bounds and find no ink.
Frame shownFrame()
{
    std::vector<u8> rgb;
    EXPECT_TRUE(twk::displayLastFrame(&rgb));
    if (rgb.empty())
        rgb.assign(size_t(twk::SCREEN_WIDTH) * twk::SCREEN_HEIGHT * twk::RGB_BYTES, 0);
    return Frame(rgb);
}

// Which cells of the bar have ink, as a string of '#' and '.'.
std::string barCells(const Frame &frame)
{
    std::string cells;
    for (int i = 0; i < int(PROGRESS_BAR_CELLS); ++i) {
        // Cell i's box starts at PROGRESS_CELL_X + i * PROGRESS_CELL_STEP and is CELL_WIDTH wide
        // by TEXT_LINE tall on the bar's row.
        int x = PROGRESS_CELL_X + PROGRESS_CELL_STEP * i;
        cells += frame.inkIn(x, PROGRESS_BAR_Y, x + CELL_WIDTH, PROGRESS_BAR_Y + TEXT_LINE) ? '#'
                                                                                              : '.';
    }
    return cells;
}

float textWidth(const char *text)
{
    // Width of the text's first line at the progress screen's scale and spacing; expected right
    // edges are PROGRESS_TEXT_X plus this width.
    return twk::textLineWidths(twk::romFontFontm, text, PROGRESS_TEXT_SCALE, PROGRESS_FONT_SPACING)[0];
}

class VideoTest : public twk_test::CoreTest {};

TEST_F(VideoTest, SetUpOfEachEdition)
{
    const struct {
        Edition edition;
        std::vector<s32> channels;
    } cases[] = {
        {.edition = EDITION_GUI, .channels = {2, 1, 8, 9}},
        {.edition = EDITION_CMD, .channels = {2, 8, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edition);
        // Powers the console off and boots it again, so each edition starts fresh and the DMA log
        // holds only this initVideo.
        TearDown();
        SetUp();
        EXPECT_EQ(initVideo(c.edition), 1);
        twk::DmaLog dma = twk::displayDmaLog();
        EXPECT_EQ(dma.controllerInits, 1);
        EXPECT_EQ(dma.controllerOptions, std::vector<s32>({0, 0, 0, 0, 0, 4}));
        EXPECT_EQ(dma.channels, c.channels);

        // Stops the case here, since the checks below dereference gsGlobal.
        ASSERT_NE(gsGlobal, nullptr);
        EXPECT_EQ(gsGlobal->mode, GK_MODE_PAL);
        EXPECT_EQ(gsGlobal->width, 640);
        EXPECT_EQ(gsGlobal->height, 512);
        EXPECT_EQ(gsGlobal->doubleBuffering, 1);
        EXPECT_EQ(gsGlobal->psm, GK_PSM_CT24);
        EXPECT_EQ(gsGlobal->zBuffering, 0);
        EXPECT_EQ(gsGlobal->primAAEnable, 0);
        EXPECT_EQ(gsGlobal->primAlphaEnable, 1);
        EXPECT_EQ(gsGlobal->queueMode, GK_QUEUE_ONESHOT);
        EXPECT_EQ(gsGlobal->oneShotQueueSize, 0x100000u);
        EXPECT_EQ(gsGlobal->persistentQueueSize, 0x40000u);
        ASSERT_NE(romFont, nullptr);
        EXPECT_EQ(romFont->type, GK_FONT_ROM);
        // initVideo sets up the ROM font without uploading it.
        EXPECT_EQ(romFont->uploaded, 0);
    }
}

class ProgressScreenTest : public twk_test::CoreTest {
protected:
    // Video and the progress screen are set up before every test, which show() depends on.
    void SetUp() override
    {
        CoreTest::SetUp();
        initVideo(EDITION_CMD);
        setUpProgressScreen();
    }

    // Draws the screen for a status the way the progress loop does, then
    // flips once more so that the frame drawn is the one shown.
    Frame show(s32 command, u32 progress, u32 finished, u32 failed)
    {
        // The status fields in order: progress, finished, failed.
        cardOpStatus = {progress, finished, failed};
        drawProgressScreen(command);
        gkSyncFlip(gsGlobal);
        // The drawing queue runs between the two flips, so the drawn frame is in place when the
        // second flip shows it.
        gkQueueExecute(gsGlobal);
        gkSyncFlip(gsGlobal);
        return shownFrame();
    }
};

// The cases give 0 cells at progress 0, one cell from progress 1, and one more for each further
// 50: 453 gives 453 / 50 + 1 = 10, and 1000 lights all 21.
TEST_F(ProgressScreenTest, BarCellsForProgress)
{
    const struct {
        u32 progress;
        const char *cells;
    } cases[] = {
        {.progress = 0, .cells = "....................."},
        {.progress = 1, .cells = "#...................."},
        {.progress = 49, .cells = "#...................."},
        {.progress = 50, .cells = "##..................."},
        {.progress = 453, .cells = "##########..........."},
        {.progress = 999, .cells = "####################."},
        {.progress = 1000, .cells = "#####################"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.progress);
        Frame frame = show(COMMAND_FULL_FORMAT, c.progress, 0, 0);
        EXPECT_EQ(barCells(frame), c.cells);
        // progressBarCells must equal the number of leading '#', which is the index of the first
        // '.', or PROGRESS_BAR_CELLS when there is none.
        EXPECT_EQ(progressBarCells(c.progress), int(std::string(c.cells).find('.') == std::string::npos
                                                        ? int(PROGRESS_BAR_CELLS)
                                                        : std::string(c.cells).find('.')));
    }
}

TEST_F(ProgressScreenTest, TitleOperationPromptAndResultWhereTheLayoutPutsThem)
{
    const int RESULT_BOTTOM = PROGRESS_RESULT_Y + TEXT_LINE;
    const struct {
        const char *name;
        s32 command;
        u32 finished;
        u32 failed;
        const char *operation; // nullptr: none drawn
        const char *result;    // nullptr: none drawn
    } cases[] = {
        {.name = "running format", .command = COMMAND_QUICK_FORMAT, .finished = 0, .failed = 0,
         .operation = "Formatowanie w trakcie", .result = nullptr},
        {.name = "unformat succeeded", .command = COMMAND_UNFORMAT, .finished = 1, .failed = 0,
         .operation = "Odformatowywanie w trakcie", .result = "Operacja zakonczona sukcesem"},
        {.name = "image failed", .command = COMMAND_MAKE_IMAGE, .finished = 1, .failed = 1,
         .operation = "Tworzenie obrazu w trakcie", .result = "Operacja zakonczona niepowodzeniem"},
        {.name = "restore running", .command = COMMAND_RESTORE_IMAGE, .finished = 0, .failed = 0,
         .operation = "Wgrywanie obrazu w trakcie", .result = nullptr},
        {.name = "no command", .command = COMMAND_NONE, .finished = 1, .failed = 1,
         .operation = nullptr, .result = "Operacja zakonczona niepowodzeniem"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Progress 500 in every case, so the bar row always holds '[' and ']' with some cells lit.
        Frame frame = show(c.command, 500, c.finished, c.failed);

        // Title: two lines from (56, 20), nothing left of it.
        EXPECT_NEAR(frame.leftmostInk(PROGRESS_TITLE_Y, PROGRESS_TITLE_Y + 2 * TEXT_LINE),
                    PROGRESS_TITLE_X, 3.0);
        // The title's second line must have ink, not just its first.
        EXPECT_GT(frame.inkIn(PROGRESS_TITLE_X, PROGRESS_TITLE_Y + TEXT_LINE + 4, 400,
                              PROGRESS_TITLE_Y + 2 * TEXT_LINE + 8),
                  0);
        // Nothing between the title and the operation line.
        EXPECT_EQ(frame.inkIn(0, 80, twk::SCREEN_WIDTH, PROGRESS_OPERATION_Y), 0);

        // With COMMAND_NONE, no operation text is drawn, so this row must have no ink.
        int operationRight = frame.rightmostInk(PROGRESS_OPERATION_Y, PROGRESS_OPERATION_Y + TEXT_LINE);
        if (c.operation) {
            // A few pixels of tolerance allow for glyph edges not filling the measured width.
            EXPECT_NEAR(operationRight, PROGRESS_TEXT_X + textWidth(c.operation), 6.0);
        } else {
            EXPECT_EQ(operationRight, -1);
        }

        // The prompt ends well before the bar's '[' at 228; ']' at 492.
        int promptRight = frame.rightmostInk(PROGRESS_BAR_Y, PROGRESS_BAR_Y + TEXT_LINE);
        // At progress 500, the bar row's rightmost ink is the end of ']'.
        EXPECT_NEAR(promptRight, PROGRESS_BAR_END_X + textWidth("]"), 6.0);
        EXPECT_GT(frame.inkIn(PROGRESS_BAR_START_X, PROGRESS_BAR_Y, PROGRESS_BAR_START_X + 8,
                              PROGRESS_BAR_Y + TEXT_LINE),
                  0);
        // The row's span from first to last ink matches PROGRESS_TEXT_X to the end of ']', so the
        // prompt starts at the text column.
        EXPECT_NEAR(frame.rightmostInk(PROGRESS_BAR_Y, PROGRESS_BAR_Y + TEXT_LINE) -
                        frame.leftmostInk(PROGRESS_BAR_Y, PROGRESS_BAR_Y + TEXT_LINE),
                    PROGRESS_BAR_END_X + textWidth("]") - PROGRESS_TEXT_X, 8.0);

        int resultRight = frame.rightmostInk(PROGRESS_RESULT_Y, RESULT_BOTTOM);
        // The "no command" case shows that the result line depends on finished and failed alone,
        // not on the command.
        if (c.result) {
            EXPECT_NEAR(frame.leftmostInk(PROGRESS_RESULT_Y, RESULT_BOTTOM), PROGRESS_TEXT_X, 3.0);
            EXPECT_NEAR(resultRight, PROGRESS_TEXT_X + textWidth(c.result), 6.0);
        } else {
            EXPECT_EQ(resultRight, -1);
        }
        // Nothing below the result line.
        EXPECT_EQ(frame.inkIn(0, RESULT_BOTTOM + 4, twk::SCREEN_WIDTH, twk::SCREEN_HEIGHT), 0);
    }
}

} // namespace
