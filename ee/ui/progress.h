/* Progress screen: sends the chosen operation, follows it, shows its outcome, returns to the main menu */
#pragma once

#include "common/types.h"
#include "ee/ui/screen.h"

/* Runs the operation chosen in the menus; always SCREEN_UNWIND, after its own
 * cross-fade to the main menu. */
s32 doProgressBar(void);
/* While the operation runs: one status query, the pad untouched. Once the
 * copy says finished: SCREEN_BACK on a new press of any button. */
s32 handleProgressBar(void);
/* The progress dialog over the selected card's menu (only fading in is used). */
void fadeProgressBar(s32 closing);
/* The main menu in, card menu and progress dialog out. */
void fadeProgressToMainMenu(void);
/* From a dialog to the progress screen: fade out, clear the status, run the
 * operation, trace; always SCREEN_UNWIND. */
s32 startOperation(const DialogScreen *dialog);
