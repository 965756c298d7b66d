/* Thanks screen: the fake crash report, written out line by line, then the thanks panel */
#include "ee/ui/thanks.h"

#include "ee/core/stage_pause.h"
#include "ee/core/time_base.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/composites.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/pad.h"
#include "ee/ui/screen.h"
#include "ee/ui/texture_sets.h"
#include "platform/ee/ee_graphics.h"

#define THANKS_FADE_UNITS (6 * FADE_DIALOG_UNITS)
// playCrashJoke returns on the first frame whose elapsed time exceeds this.
#define CRASH_LENGTH_UNITS 1280000u
#define CRASH_TEXT_DEPTH 3
// 0x80 is full brightness and opaque on the graphics processor's 0..128 scale.
#define CRASH_TEXT_COLOUR gkColour(0x80, 0x80, 0x80, 0x80)
#define CRASH_FONT_SPACING 0.35f
#define BLACK gkColour(0, 0, 0, 0)

/* The growing row of colons between the two fixed ones: one more every
 * COLON_PERIOD from COLONS_SHOWN on. */
#define COLONS_SHOWN 480000u
// Counting from 40000 units before COLONS_SHOWN makes the first colon appear at once: elapsed
// 480001 gives 40001 / 40000 = 1.
#define COLONS_COUNTED_FROM 440000u
#define COLON_PERIOD 40000u
// Seven colons at x 240, 252, and so on to 312, fill the gap between the fixed colons at 228 and
// 324 with pitch 12.
#define COLON_MOST 7u
#define COLON_FIRST_X 240.0f
#define COLON_PITCH 12.0f
#define WAIT_LINE_Y 202.0f
#define LINE_SCALE 0.6f

// Set at the start of playCrashJoke, so the crash plays only at the first opening unless something
// clears it.
s32 crashJokeShown;

/* The fake crash's lines: each shown from the frame after its time on. */
struct CrashLine {
    u32 after; /* drawn while the elapsed time is above this */
    const char *text;
    float x;
    float y;
    float scale;
};

// The wait line and its two fixed colons share 340000 so they appear in the same frame.
static const CrashLine crashLines[] = {
    {0, "Tarnwick Exception Handler\n-------------------------------", 56, 20, 0.65f},
    {60000, "Blad w trakcie formatowania karty w tle", 20, 130, LINE_SCALE},
    {150000, "Karta moze byc niezdatna do uzytku", 20, 154, LINE_SCALE},
    {300000, "Proba odzyskania stabilnosci", 20, 178, LINE_SCALE},
    {340000, "Prosze czekac", 20, WAIT_LINE_Y, LINE_SCALE},
    {340000, ":", 228, WAIT_LINE_Y, LINE_SCALE},
    {340000, ":", 324, WAIT_LINE_Y, LINE_SCALE},
    {780000, "Taki niewinny zarcik ;)", 20, 250, LINE_SCALE},
};

static void printCrashText(const char *text, float x, float y, float scale)
{
    gkFontPrintScaled(gsGlobal, romFont, x, y, CRASH_TEXT_DEPTH, scale, CRASH_TEXT_COLOUR, text);
}

void drawCrashJoke(u32 elapsed)
{
    /* The first line is drawn from elapsed 0 on, the others strictly after. */
    for (const CrashLine &line : crashLines) {
        // The first frame has elapsed 0, which is not above 0, so the header line needs the second
        // test.
        if (elapsed > line.after || line.after == 0)
            printCrashText(line.text, line.x, line.y, line.scale);
    }
    if (elapsed > COLONS_SHOWN) {
        // At elapsed 600000 this gives 160000 / 40000 = 4 colons.
        u32 colons = (elapsed - COLONS_COUNTED_FROM) / COLON_PERIOD;
        // From elapsed 720000 on, the count would pass 7 and run into the fixed colon at 324.
        if (colons > COLON_MOST)
            colons = COLON_MOST;
        for (u32 i = 0; i < colons; i++)
            printCrashText(":", COLON_FIRST_X + COLON_PITCH * (float)i, WAIT_LINE_Y, LINE_SCALE);
    }
}

static void playCrashJoke(void)
{
    crashJokeShown = 1;
    // Clearing the allocator puts the font right behind the display buffers, over whatever set was
    // uploaded before.
    gkVramClear(gsGlobal);
    romFont->align = GK_ALIGN_LEFT;
    // These font settings stay on romFont after the crash ends.
    romFont->spacing = CRASH_FONT_SPACING;
    gkFontUpload(gsGlobal, romFont);
    u32 start = timerNow();
    for (;;) {
        u32 now = timerNow();
        gkClear(gsGlobal, BLACK);
        // Unsigned subtraction keeps elapsed right even if the timer wraps between start and now.
        u32 elapsed = now - start;
        drawCrashJoke(elapsed);
        gkSyncFlip(gsGlobal);
        gkQueueExecute(gsGlobal);
        // The test comes after the flip, so the last drawn frame is already past the length.
        if (elapsed > CRASH_LENGTH_UNITS)
            return;
    }
}

static const Layer thanksLayer = {uploadThxSet, drawThxMenu};

void fadeThxMenu(s32 closing)
{
    const Layer *layers[] = {&thanksLayer};
    // 0 fades in and any other value fades out.
    const s32 roles[] = {closing ? FADE_OUT : FADE_IN};
    runFade(THANKS_FADE_UNITS, layers, roles, 1);
}

void doThxMenu(void)
{
    traceScreen("doThxMenu");
    if (crashJokeShown == 0)
        playCrashJoke();
    stagePause();
    uploadThxSet();
    fadeThxMenu(0);
    const Layer *layers[] = {&thanksLayer};
    const float factors[] = {1.0f};
    for (;;) {
        // Each frame polls the card table and the pad; noNewButtonPress returning 0 means a new
        // press, which ends the loop.
        fetchCardTable();
        readPad();
        if (noNewButtonPress() == 0)
            break;
        drawFrame(layers, factors, 1);
    }
    fadeThxMenu(1);
}
