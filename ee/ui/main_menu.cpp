/* Main menu: port auto-selection, port choice, card menus and the thanks screen's chord */
#include "ee/ui/main_menu.h"

#include "ee/core/stage_pause.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/card_menus.h"
#include "ee/ui/pad.h"
#include "ee/ui/screen.h"
#include "ee/ui/thanks.h"

#define MAIN_MENU "doMainMenu"

static s32 portUsable(s32 port)
{
    s32 type = cardTable[port].cardType;
    return type == CARD_TYPE_PSX || type == CARD_TYPE_PS2 || type == CARD_TYPE_PDA;
}

/* Keeps a usable selection; otherwise port 0 before port 1 when nothing was
 * selected, the other port when the selected one stopped being usable. */
static void selectPort(void)
{
    s32 port = MenuState.selectedPort;
    if (port == NO_PORT)
        MenuState.selectedPort = portUsable(0) ? 0 : portUsable(1) ? 1 : NO_PORT;
    else if (!portUsable(port))
        MenuState.selectedPort = portUsable(1 - port) ? 1 - port : NO_PORT;
}

void fadeMainMenu(s32 closing)
{
    mainMenuLayer.uploadSet();
    const Layer *layers[] = {&mainMenuLayer};
    const s32 roles[] = {closing ? FADE_OUT : FADE_IN};
    runFade(FADE_MENU_UNITS, layers, roles, 1);
}

/* L1+L2+R1+R2 held: the thanks screen, between fades of the main menu;
 * SELECT+START held as well re-arm its fake crash. */
static void openThanks(u32 held)
{
    if ((held & PAD_SCREENSHOT_CHORD) == PAD_SCREENSHOT_CHORD)
        crashJokeShown = 0;
    stagePause();
    fadeMainMenu(1);
    doThxMenu();
    stagePause();
    fetchCardTable();
    fadeMainMenu(0);
    mainMenuLayer.uploadSet();
}

static void openCardMenu(void)
{
    s32 type = cardTable[MenuState.selectedPort].cardType;
    if (type == CARD_TYPE_PS2 || type == CARD_TYPE_PSX || type == CARD_TYPE_PDA) {
        if (type == CARD_TYPE_PS2)
            doPS2McMenu();
        else
            doPSXMcMenu();
        stagePause();
        mainMenuLayer.uploadSet();
    }
    traceScreen(MAIN_MENU);
}

s32 handleMainMenu(void)
{
    selectPort();
    if (MenuState.padValid == 0)
        return SCREEN_STAY;
    u32 held = padButtonsHeld();
    u32 newPresses = takeNewPresses();
    if ((held & PAD_THANKS_CHORD) == PAD_THANKS_CHORD)
        openThanks(held);
    if (MenuState.selectedPort == NO_PORT)
        return SCREEN_STAY;
    if (newPresses & PAD_LEFT_RIGHT) {
        if (portUsable(1 - MenuState.selectedPort))
            MenuState.selectedPort = 1 - MenuState.selectedPort;
        return SCREEN_STAY;
    }
    if (newPresses & PAD_CROSS)
        openCardMenu();
    return SCREEN_STAY;
}

void doMainMenu(void)
{
    traceScreen(MAIN_MENU);
    mainMenuLayer.uploadSet();
    const Layer *layers[] = {&mainMenuLayer};
    const float factors[] = {1.0f};
    for (;;) {
        fetchCardTable();
        readPad();
        handleMainMenu();
        drawFrame(layers, factors, 1);
    }
}
