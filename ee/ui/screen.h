/* Screen framework: layers, the frame, the fade, dialogs run from a row, the nested-screen forms */
#pragma once

#include "common/types.h"
#include "ee/ui/menu_state.h"

/*
 * A screen is a function that fades itself in, runs a frame loop until its
 * input handler leaves, fades out and returns SCREEN_BACK, or returns
 * SCREEN_UNWIND at once. Screens nest by plain calls: the chain of open
 * screens is the call chain.
 *
 * A frame clears the screen to black, queues each layer from the bottom up
 * (a frame of more than one layer queues each layer's texture set just before
 * the layer: each set overwrites the previous one in video memory), waits for
 * the vertical blank and flips, then executes the queue, so what a pass
 * queues is shown by the next flip.
 */

typedef s32 (*ScreenFunction)(void);

/* One layer of a screen: its texture set and its composite. */
struct Layer {
    s32 (*uploadSet)(void);
    void (*draw)(float factor);
};

enum FadeRole {
    FADE_STILL = 0, /* drawn at factor 1 */
    FADE_IN = 1,    /* factor f */
    FADE_OUT = 2,   /* factor 1 - f */
};

extern const Layer mainMenuLayer;
extern const Layer ps2MenuLayer;
extern const Layer psxMenuLayer;

/* Card kinds a screen works on. */
enum CardKind {
    CARD_KIND_PS2 = 0, /* card type 2 */
    CARD_KIND_PSX = 1, /* card types 1 and 3 */
};
/* The card menu of a kind, drawn under its dialogs. */
const Layer *cardMenuLayer(s32 cardKind);
/* 1 when the selected port holds a card of the kind. */
s32 selectedCardIs(s32 cardKind);

/* Prints a screen's trace line: its name followed by "()". */
void traceScreen(const char *name);

/* One frame of count layers, bottom first, each at its factor. */
void drawFrame(const Layer *const layers[], const float factors[], s32 count);
/* The fade: f grows by the time since the last pass over the duration; the
 * pass that reaches 1 draws nothing. Each pass draws the layers with the
 * factors of their roles. A fade of one layer queues no texture set. */
void runFade(u32 duration, const Layer *const layers[], const s32 roles[], s32 count);

/* A dialog: drawn over the card menu of its kind. */
struct DialogScreen {
    const char *name; /* also its trace line */
    s32 cardKind;
    Layer layer;
    /* The family's cursor step on the new presses (TRIANGLE already
     * tested): 1 when it moved the cursor, which is then the frame's only
     * action. */
    s32 (*choose)(u32 newPresses);
    /* What CROSS does when the cursor did not move. */
    s32 (*accept)(const DialogScreen *dialog);
};

/* The input handler every dialog shares: card check, pad data, new presses,
 * TRIANGLE back, then the family's cursor step, else CROSS. */
s32 handleDialog(const DialogScreen *dialog);
/* Runs a dialog: trace, fade-in, frame loop, fade-out. */
s32 runDialog(const DialogScreen *dialog);
/* The dialog's fade over its card menu (closing 0 in, else out). */
void fadeDialog(const DialogScreen *dialog, s32 closing);
/* How a dialog comes back from the screen it opened. */
enum ReturnSteps {
    RETURN_PLAIN = 0,             /* fade back in after SCREEN_BACK, then trace */
    RETURN_TRACE_FIRST = 1,       /* trace, then fade back in */
    RETURN_REFRESH_MENU_SET = 2,  /* fade back in, pause, card menu's set again, trace */
};
/* From a dialog to another screen: fade out, open it, come back by the
 * steps; SCREEN_UNWIND when it unwound, else SCREEN_STAY. */
s32 openFromDialog(const DialogScreen *dialog, ScreenFunction next, s32 returnSteps);

/* A dialog's screen and input handler, and its fade, by the names the menus
 * use, each running the dialog's row. */
#define DIALOG_SCREEN(row, screenName, handlerName)            \
    s32 screenName(void) { return runDialog(&(row)); }     \
    s32 handlerName(void) { return handleDialog(&(row)); }
#define DIALOG_FADE(row, fadeName) \
    void fadeName(s32 closing) { fadeDialog(&(row), closing); }
