/* GUI request builder: the one card-engine request of the operation chosen in the menus */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"
#include "ee/ui/menu_state.h"

/* What fillRequestGui answers besides a function number. */
#define GUI_NO_FUNCTION 0   /* no row of the matrix: nothing to send */
#define GUI_REFUSED (-1)    /* a PS2 card whose page size is 0: no page count */

/* Fills the request from the choices and the selected port's card-table
 * entry: port, card type, quick, page count and the image names for the
 * chosen device. Returns the function number to send, GUI_NO_FUNCTION or
 * GUI_REFUSED. */
s32 fillRequestGui(const MenuStateRecord *menu, const CardInfo *table, CardOpRequest *request);
/* Loads the storage modules of an image operation, prepares the hard disk,
 * builds the request and sends it. 1 sent or nothing to send; -1 refused
 * (no formatted hard disk, no page size): cardOpStatus then reads failed. */
s32 prepareOperationIopGui(void);
