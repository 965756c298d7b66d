/* Command progress display: status polling, console percentages, the text progress screen */
#include "ee/core/progress_cmd.h"

#include "ee/core/command_line.h"
#include "ee/core/time_base.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_graphics.h"

#define TITLE_TEXT "Tarnwick v1.0 Command Line\n-------------------------------"
#define SUCCESS_TEXT "Operacja zakonczona sukcesem"
#define FAILURE_TEXT "Operacja zakonczona niepowodzeniem"
#define TEXT_DEPTH 3
/* At most one console percentage per this many time-base units. */
#define CONSOLE_PRINT_INTERVAL (2 * TIME_UNITS_PER_SECOND)
// The permille is divided by 10 to give a percentage, so 537 prints as 53.7%.
#define PERMILLE_PER_PERCENT 10.0f

static const GkColour TEXT_COLOUR = gkColour(0x80, 0x80, 0x80, 0x80);
static const GkColour SCREEN_BLACK = gkColour(0, 0, 0, 0x80);

/* The operation's line on the console (with '\n') and on the screen, by command. */
static const char *const operationTexts[COMMAND_LAST + 1] = {
    nullptr,
    "Formatowanie w trakcie",
    "Formatowanie w trakcie",
    "Odformatowywanie w trakcie",
    "Tworzenie obrazu w trakcie",
    "Wgrywanie obrazu w trakcie",
};

static const char *operationText(s32 command)
{
    // An out-of-range command gets no text rather than a read past the table; COMMAND_NONE's entry
    // is null as well.
    if (command < COMMAND_NONE || command > COMMAND_LAST)
        return nullptr;
    return operationTexts[command];
}

s32 progressBarCells(u32 progress)
{
    if (progress == 0)
        return 0;
    // For example, 49 gives 1 cell, 50 gives 2 and 1000 gives 21, so any progress above zero shows
    // at least one cell.
    return (s32)(progress / PROGRESS_PER_CELL) + 1;
}

static void printPercentage(u32 progress)
{
    // The division is done in float, and the result is widened to double for printf's %f.
    eePrintf("%0.1f%%\n", (double)((float)progress / PERMILLE_PER_PERCENT));
}

static void text(float x, float y, float scale, const char *line)
{
    gkFontPrintScaled(gsGlobal, romFont, x, y, TEXT_DEPTH, scale, TEXT_COLOUR, line);
}

void setUpProgressScreen(void)
{
    // The font is uploaded after this clear, which frees the video memory behind the frame
    // buffers, so the upload follows that release.
    gkVramClear(gsGlobal);
    romFont->align = GK_ALIGN_LEFT;
    romFont->spacing = PROGRESS_FONT_SPACING;
    gkFontUpload(gsGlobal, romFont);
}

void drawProgressScreen(s32 command)
{
    const char *operation = operationText(command);
    gkClear(gsGlobal, SCREEN_BLACK);
    text(PROGRESS_TITLE_X, PROGRESS_TITLE_Y, PROGRESS_TITLE_SCALE, TITLE_TEXT);
    if (operation != nullptr)
        text(PROGRESS_TEXT_X, PROGRESS_OPERATION_Y, PROGRESS_TEXT_SCALE, operation);
    text(PROGRESS_TEXT_X, PROGRESS_BAR_Y, PROGRESS_TEXT_SCALE, "Prosze czekac");
    text(PROGRESS_BAR_START_X, PROGRESS_BAR_Y, PROGRESS_TEXT_SCALE, "[");
    text(PROGRESS_BAR_END_X, PROGRESS_BAR_Y, PROGRESS_TEXT_SCALE, "]");
    // The bar reflects the shared cardOpStatus as fetchCardOpStatus last left it.
    s32 cells = progressBarCells(cardOpStatus.progress);
    for (s32 i = 0; i < cells; i++)
        text((float)(PROGRESS_CELL_X + PROGRESS_CELL_STEP * i), PROGRESS_BAR_Y,
             PROGRESS_TEXT_SCALE, ":");
    // In doProgressCmd, the frame drawn right after the fetch that reports finished is the one
    // that shows this line; the next pass breaks.
    if (cardOpStatus.finished == 1)
        text(PROGRESS_TEXT_X, PROGRESS_RESULT_Y, PROGRESS_TEXT_SCALE,
             cardOpStatus.failed == 0 ? SUCCESS_TEXT : FAILURE_TEXT);
}

void doProgressCmd(void)
{
    /* Ctrl-C or SIGTERM from here on still gets the outcome line. */
    eeConsoleOutcomeFollows();
    eePrintf("doProgressCmd()\n");
    setUpProgressScreen();

    s32 command = commandLineOptions.command;
    const char *operation = operationText(command);
    eePrintf("\n\n" TITLE_TEXT "\n");
    if (operation != nullptr)
        eePrintf("%s\n", operation);
    eePrintf("Prosze czekac:\n");
    eePrintf("0.0%%\n");

    // last starts at the current time, so the first periodic percentage comes only after a full
    // interval, following the 0.0% line.
    u32 last = timerNow();
    for (;;) {
        u32 now = timerNow();
        /* A request refused on the EE side is already finished: no query. */
        if (cardOpStatus.finished == 1)
            break;
        fetchCardOpStatus();
        // The clamp keeps the bar at no more than 21 cells and the console at no more than 100%.
        if (cardOpStatus.progress > PROGRESS_FULL)
            cardOpStatus.progress = PROGRESS_FULL;
        // The unsigned subtraction still gives the elapsed time when the timer wraps between the
        // two reads.
        if (now - last > CONSOLE_PRINT_INTERVAL) {
            printPercentage(cardOpStatus.progress);
            last = now;
        }
        drawProgressScreen(command);
        gkSyncFlip(gsGlobal);
        gkQueueExecute(gsGlobal);
    }

    // The final percentage is printed even inside the interval, followed by the outcome line.
    printPercentage(cardOpStatus.progress);
    eePrintf("%s\n", cardOpStatus.failed == 0 ? SUCCESS_TEXT : FAILURE_TEXT);
    gkSyncFlip(gsGlobal);
}
