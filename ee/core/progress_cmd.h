/* Command progress display: console percentages and the text progress screen */
#pragma once

#include "common/types.h"

/* Where the progress screen puts its elements (pixels of the 640x512 screen,
 * top-left corner of the text). */
#define PROGRESS_TITLE_X 56
#define PROGRESS_TITLE_Y 20
#define PROGRESS_TITLE_SCALE 0.65f
#define PROGRESS_TEXT_X 20
#define PROGRESS_OPERATION_Y 130
#define PROGRESS_BAR_Y 154
#define PROGRESS_RESULT_Y 230
#define PROGRESS_TEXT_SCALE 0.6f
/* The ROM font's spacing on this screen: the typeface's own pitch. */
#define PROGRESS_FONT_SPACING 0.35f
#define PROGRESS_BAR_START_X 228
#define PROGRESS_BAR_END_X 492
#define PROGRESS_CELL_X 240
#define PROGRESS_CELL_STEP 12
/* Permille of progress per bar cell. */
#define PROGRESS_PER_CELL 50
#define PROGRESS_FULL 1000u
/* Cells of a full bar. */
#define PROGRESS_BAR_CELLS (PROGRESS_FULL / PROGRESS_PER_CELL + 1)

/* Cells of the bar for a progress in permille: none at 0, else progress / 50
 * + 1 (21 at 1000). */
s32 progressBarCells(u32 progress);

/* Frees the video memory behind the frame buffers and uploads the ROM font,
 * left-aligned with its spacing for the screen. */
void setUpProgressScreen(void);
/* Queues the progress screen of a command for the status in cardOpStatus. */
void drawProgressScreen(s32 command);

/* Follows the operation the command line started until the card engine reports
 * it finished: a percentage on the console at most every 2 seconds, a frame
 * per vertical sync, then the final percentage and the result. */
void doProgressCmd(void);
