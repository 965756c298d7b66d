/* Progress screen: opened from a dialog, the operation's request, its status every frame, the cross-fade back */
#include "ee/ui/progress.h"

#include <cstring>

#include "ee/engine/card_engine.h"
#include "ee/ui/composites.h"
#include "ee/ui/pad.h"
#include "ee/ui/request_gui.h"
#include "ee/ui/screen.h"
#include "ee/ui/texture_sets.h"

#define STATUS_FINISHED 1

static const Layer progressLayer = {uploadProgressSet, drawProgressDialog};

/* The card menu under the dialog follows the selected card's type as last
 * fetched: a PS2 card's menu, any other type the PSX menu. */
static const Layer *cardLayer(void)
{
    return cardTable[MenuState.selectedPort].cardType == CARD_TYPE_PS2 ? &ps2MenuLayer
                                                                       : &psxMenuLayer;
}

void fadeProgressBar(s32 closing)
{
    const Layer *layers[] = {cardLayer(), &progressLayer};
    const s32 roles[] = {FADE_STILL, closing ? FADE_OUT : FADE_IN};
    runFade(FADE_DIALOG_UNITS, layers, roles, 2);
}

void fadeProgressToMainMenu(void)
{
    const Layer *layers[] = {&mainMenuLayer, cardLayer(), &progressLayer};
    const s32 roles[] = {FADE_IN, FADE_OUT, FADE_OUT};
    runFade(FADE_MENU_UNITS, layers, roles, 3);
}

s32 handleProgressBar(void)
{
    if (cardOpStatus.finished != STATUS_FINISHED) {
        fetchCardOpStatus();
        return SCREEN_STAY;
    }
    if (MenuState.padValid == 0)
        return SCREEN_STAY;
    return takeNewPresses() != 0 ? SCREEN_BACK : SCREEN_STAY;
}

s32 doProgressBar(void)
{
    traceScreen("doProgressBar");
    fadeProgressBar(0);
    prepareOperationIopGui();
    const Layer *layers[] = {cardLayer(), &progressLayer};
    const float factors[] = {1.0f, 1.0f};
    for (;;) {
        readPad();
        if (handleProgressBar() == SCREEN_BACK)
            break;
        drawFrame(layers, factors, 2);
    }
    fetchCardTable();
    fadeProgressToMainMenu();
    return SCREEN_UNWIND;
}

s32 startOperation(const DialogScreen *dialog)
{
    fadeDialog(dialog, 1);
    memset(&cardOpStatus, 0, sizeof(cardOpStatus));
    doProgressBar();
    traceScreen(dialog->name);
    return SCREEN_UNWIND;
}
