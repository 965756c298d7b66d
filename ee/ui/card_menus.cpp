/* Card menus: the PS2 and PSX menus of format, unformat, make image and write image to card */
#include "ee/ui/card_menus.h"

#include "ee/core/stage_pause.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/dialogs.h"
#include "ee/ui/pad.h"
#include "ee/ui/screen.h"

/* What an item's CROSS sets before its dialog opens. */
enum ItemPreset {
    PRESET_NONE = 0,
    PRESET_CARD_SIZE = 1, /* sizeChoice and cardSizeIndex: the card's own size */
    PRESET_ANSWER_NO = 2, /* confirmChoice: no */
};

// One card menu's description: items and presets are indexed together by
// MenuState.selectedOperation, and pauseAfterFadeOut adds one stagePause after the closing fade.
struct CardMenu {
    const char *name;
    s32 cardKind;
    const Layer *layer;
    ScreenFunction items[OPERATION_COUNT];
    s32 presets[OPERATION_COUNT];
    s32 pauseAfterFadeOut;
};

enum { MENU_PS2, MENU_PSX, CARD_MENU_COUNT };

// Entries follow the MENU_PS2 and MENU_PSX order. The PS2 format and unformat items open with the
// card's own size chosen, the PSX ones with the answer set to no, and the image items preset
// nothing.
static const CardMenu cardMenus[CARD_MENU_COUNT] = {
    {"doPS2McMenu",
     CARD_KIND_PS2,
     &ps2MenuLayer,
     {doPS2McMenuFormat, doPS2McMenuUnFormat, doPS2McMenuImageWrite, doPS2McMenuImageRead},
     {PRESET_CARD_SIZE, PRESET_CARD_SIZE, PRESET_NONE, PRESET_NONE},
     0},
    {"doPSXMcMenu",
     CARD_KIND_PSX,
     &psxMenuLayer,
     {doPsxMcMonitFormat, doPsxMcMonitUnFormat, doPSXMcMenuImageWrite, doPSXMcMenuImageRead},
     {PRESET_ANSWER_NO, PRESET_ANSWER_NO, PRESET_NONE, PRESET_NONE},
     1},
};

/* The cross-fade with the main menu: the card menu comes in or goes out. */
static void fadeCardMenu(const CardMenu *menu, s32 closing)
{
    const Layer *layers[] = {&mainMenuLayer, menu->layer};
    // Opening fades the main menu out and the card menu in; closing swaps the two roles.
    const s32 roles[] = {closing ? FADE_IN : FADE_OUT, closing ? FADE_OUT : FADE_IN};
    runFade(FADE_MENU_UNITS, layers, roles, 2);
}

static s32 openItem(const CardMenu *menu)
{
    s32 item = MenuState.selectedOperation;
    // Presets are written before the item runs, so its dialog starts from them.
    if (menu->presets[item] == PRESET_CARD_SIZE) {
        s32 size = sizeIndexOfCard(&cardTable[MenuState.selectedPort]);
        MenuState.sizeChoice = size;
        MenuState.cardSizeIndex = size;
    } else if (menu->presets[item] == PRESET_ANSWER_NO) {
        MenuState.confirmChoice = CONFIRM_NO;
    }
    // After the dialog returns, the menu layer's set is uploaded again. Only SCREEN_UNWIND passes
    // through; any other result keeps this menu open.
    s32 r = menu->items[item]();
    stagePause();
    menu->layer->uploadSet();
    traceScreen(menu->name);
    return r == SCREEN_UNWIND ? SCREEN_UNWIND : SCREEN_STAY;
}

static s32 handleCardMenu(const CardMenu *menu)
{
    // Unwinds when the selected port no longer holds this menu's card kind.
    if (!selectedCardIs(menu->cardKind))
        return SCREEN_UNWIND;
    // Without a valid pad reading, no input is handled this frame.
    if (MenuState.padValid == 0)
        return SCREEN_STAY;
    u32 newPresses = takeNewPresses();
    s32 item = MenuState.selectedOperation;
    if (newPresses & PAD_TRIANGLE)
        return SCREEN_BACK;
    if (newPresses & PAD_DOWN) {
        // DOWN on the last item wraps to item 0.
        MenuState.selectedOperation = (item + 1) % OPERATION_COUNT;
        return SCREEN_STAY;
    }
    if (newPresses & PAD_UP) {
        // Adding OPERATION_COUNT - 1 instead of subtracting 1 keeps the operand non-negative, so
        // UP on item 0 lands on the last item.
        MenuState.selectedOperation = (item + OPERATION_COUNT - 1) % OPERATION_COUNT;
        return SCREEN_STAY;
    }
    if ((newPresses & PAD_LEFT_RIGHT) && item == OPERATION_FORMAT) {
        MenuState.quickFormat = MenuState.quickFormat ? 0 : 1;
        return SCREEN_STAY;
    }
    if (newPresses & PAD_CROSS)
        return openItem(menu);
    return SCREEN_STAY;
}

static s32 runCardMenu(const CardMenu *menu)
{
    traceScreen(menu->name);
    stagePause();
    fadeCardMenu(menu, 0);
    stagePause();
    menu->layer->uploadSet();
    const Layer *layers[] = {menu->layer};
    const float factors[] = {1.0f};
    for (;;) {
        // The card table is refetched every frame before input, so the card-kind check sees the
        // current card.
        fetchCardTable();
        readPad();
        s32 r = handleCardMenu(menu);
        if (r == SCREEN_BACK)
            break;
        // An unwind returns at once and skips the closing fade.
        if (r == SCREEN_UNWIND)
            return SCREEN_UNWIND;
        drawFrame(layers, factors, 1);
    }
    fadeCardMenu(menu, 1);
    if (menu->pauseAfterFadeOut)
        stagePause();
    return SCREEN_BACK;
}

s32 handlePS2McMenu(void)
{
    return handleCardMenu(&cardMenus[MENU_PS2]);
}

s32 handlePSXMcMenu(void)
{
    return handleCardMenu(&cardMenus[MENU_PSX]);
}

s32 doPS2McMenu(void)
{
    return runCardMenu(&cardMenus[MENU_PS2]);
}

s32 doPSXMcMenu(void)
{
    return runCardMenu(&cardMenus[MENU_PSX]);
}
