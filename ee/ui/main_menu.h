/* Main menu: the two card ports, the port choice, the way into the card menus */
#pragma once

#include "common/types.h"

/* The home screen; never returns. */
void doMainMenu(void);
/* Its input handler: port auto-selection, port choice, card menus, the
 * thanks screen's chord. Always SCREEN_STAY. */
s32 handleMainMenu(void);
/* The main menu fading in (closing 0) or out, around the thanks screen. */
void fadeMainMenu(s32 closing);
