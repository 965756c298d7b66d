/* Screen framework: the frame, the fade, the dialog run and the ways one screen opens another */
#include "ee/ui/screen.h"

#include <cassert>

#include "ee/core/stage_pause.h"
#include "ee/core/time_base.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/composites.h"
#include "ee/ui/pad.h"
#include "ee/ui/texture_sets.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_graphics.h"

#define BLACK gkColour(0, 0, 0, 0)
// Bounds the factors array in runFade, so a fade takes at most three layers.
#define MAX_LAYERS 3

const Layer mainMenuLayer = {uploadMainMenuSet, drawMainMenu};
const Layer ps2MenuLayer = {uploadPS2McMenuSet, drawPS2McMenu};
const Layer psxMenuLayer = {uploadPSXMcMenuSet, drawPSXMcMenu};

// Any kind other than CARD_KIND_PS2 gets the PSX menu.
const Layer *cardMenuLayer(s32 cardKind)
{
    return cardKind == CARD_KIND_PS2 ? &ps2MenuLayer : &psxMenuLayer;
}

s32 selectedCardIs(s32 cardKind)
{
    /* Card menus and dialogs open only on a port the main menu selected. */
    assert(MenuState.selectedPort == 0 || MenuState.selectedPort == 1);
    s32 type = cardTable[MenuState.selectedPort].cardType;
    if (cardKind == CARD_KIND_PS2)
        return type == CARD_TYPE_PS2;
    // PDA cards count as the PSX kind, matching the PSX request rows.
    return type == CARD_TYPE_PSX || type == CARD_TYPE_PDA;
}

void traceScreen(const char *name)
{
    eePrintf("%s()\n", name);
}

void drawFrame(const Layer *const layers[], const float factors[], s32 count)
{
    gkClear(gsGlobal, BLACK);
    for (s32 i = 0; i < count; i++) {
        // A single layer uploads nothing, so its texture set must already be in video memory.
        if (count > 1)
            layers[i]->uploadSet();
        layers[i]->draw(factors[i]);
    }
    gkSyncFlip(gsGlobal);
    gkQueueExecute(gsGlobal);
}

void runFade(u32 duration, const Layer *const layers[], const s32 roles[], s32 count)
{
    float f = 0.0f;
    u32 last = timerNow();
    for (;;) {
        u32 now = timerNow();
        // Unsigned subtraction keeps the step right across a timer wrap. E.g. duration 100 and
        // steps of 30, 40, 35 ticks give f 0.3, 0.7, then 1.05, which returns without drawing.
        f = f + (float)(u32)(now - last) / (float)duration;
        if (f >= 1.0f)
            return;
        float factors[MAX_LAYERS];
        for (s32 i = 0; i < count; i++)
            factors[i] = roles[i] == FADE_IN ? f : roles[i] == FADE_OUT ? 1.0f - f : 1.0f;
        drawFrame(layers, factors, count);
        last = now;
    }
}

void fadeDialog(const DialogScreen *dialog, s32 closing)
{
    const Layer *layers[] = {cardMenuLayer(dialog->cardKind), &dialog->layer};
    const s32 roles[] = {FADE_STILL, closing ? FADE_OUT : FADE_IN};
    runFade(FADE_DIALOG_UNITS, layers, roles, 2);
}

s32 handleDialog(const DialogScreen *dialog)
{
    // Checked before the pad, so a card that changed kind unwinds the dialog even with no pad
    // data.
    if (!selectedCardIs(dialog->cardKind))
        return SCREEN_UNWIND;
    if (MenuState.padValid == 0)
        return SCREEN_STAY;
    u32 newPresses = takeNewPresses();
    if (newPresses & PAD_TRIANGLE)
        return SCREEN_BACK;
    // A cursor move uses up the frame, so CROSS in the same read is ignored.
    if (dialog->choose(newPresses))
        return SCREEN_STAY;
    if (newPresses & PAD_CROSS)
        return dialog->accept(dialog);
    return SCREEN_STAY;
}

s32 runDialog(const DialogScreen *dialog)
{
    traceScreen(dialog->name);
    fadeDialog(dialog, 0);
    const Layer *layers[] = {cardMenuLayer(dialog->cardKind), &dialog->layer};
    const float factors[] = {1.0f, 1.0f};
    for (;;) {
        // The card table is refreshed before each handler call so the card check sees the current
        // card type.
        fetchCardTable();
        readPad();
        s32 r = handleDialog(dialog);
        if (r == SCREEN_BACK)
            break;
        // SCREEN_UNWIND leaves without the closing fade; only SCREEN_BACK fades out.
        if (r == SCREEN_UNWIND)
            return SCREEN_UNWIND;
        drawFrame(layers, factors, 2);
    }
    fadeDialog(dialog, 1);
    return SCREEN_BACK;
}

s32 openFromDialog(const DialogScreen *dialog, ScreenFunction next, s32 returnSteps)
{
    fadeDialog(dialog, 1);
    s32 r = next();
    if (returnSteps == RETURN_TRACE_FIRST)
        traceScreen(dialog->name);
    if (r == SCREEN_BACK)
        fadeDialog(dialog, 0);
    if (returnSteps == RETURN_REFRESH_MENU_SET) {
        stagePause();
        cardMenuLayer(dialog->cardKind)->uploadSet();
    }
    if (returnSteps != RETURN_TRACE_FIRST)
        traceScreen(dialog->name);
    // SCREEN_BACK from the opened screen becomes SCREEN_STAY, so the dialog's frame loop goes on
    // after its fade back in.
    return r == SCREEN_UNWIND ? SCREEN_UNWIND : SCREEN_STAY;
}
