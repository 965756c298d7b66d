/* Card menus: the four operations on the card in the selected port */
#pragma once

#include "common/types.h"

/* SCREEN_BACK after TRIANGLE and the cross-fade back to the main menu;
 * SCREEN_UNWIND when an operation has run or the card went away. */
s32 doPS2McMenu(void);
s32 doPSXMcMenu(void);
/* Their input handlers: item cursor, quick/full switch, the item's dialog. */
s32 handlePS2McMenu(void);
s32 handlePSXMcMenu(void);
