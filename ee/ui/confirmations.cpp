/* Confirmation dialogs: yes or no before a format, an unformat or writing an image onto a card */
#include "ee/ui/composites.h"
#include "ee/ui/dialogs.h"
#include "ee/ui/pad.h"
#include "ee/ui/progress.h"
#include "ee/ui/screen.h"
#include "ee/ui/texture_sets.h"

static s32 toggleAnswer(u32 newPresses);
static s32 acceptAnswer(const DialogScreen *dialog);

#define FORMAT_LAYER {uploadFormatConfirmSet, drawFormatConfirm}
#define UNFORMAT_LAYER {uploadUnFormatConfirmSet, drawUnFormatConfirm}
#define RESTORE_LAYER {uploadImageReadConfirmSet, drawImageReadConfirm}

enum Confirmation {
    CONFIRM_PS2_FORMAT,
    CONFIRM_PS2_UNFORMAT,
    CONFIRM_PS2_RESTORE,
    CONFIRM_PSX_FORMAT,
    CONFIRM_PSX_UNFORMAT,
    CONFIRM_PSX_RESTORE,
    CONFIRMATION_COUNT,
};

/* The members differ in the card kind, so in the menu beneath, and in the
 * question; the operation itself follows from the menu's chosen item. */
static const DialogScreen confirmations[CONFIRMATION_COUNT] = {
    {"doMcMonitFormat", CARD_KIND_PS2, FORMAT_LAYER, toggleAnswer, acceptAnswer},
    {"doMcMonitUnFormat", CARD_KIND_PS2, UNFORMAT_LAYER, toggleAnswer, acceptAnswer},
    {"doPS2McMenuImageReadMonit", CARD_KIND_PS2, RESTORE_LAYER, toggleAnswer, acceptAnswer},
    {"doPsxMcMonitFormat", CARD_KIND_PSX, FORMAT_LAYER, toggleAnswer, acceptAnswer},
    {"doPsxMcMonitUnFormat", CARD_KIND_PSX, UNFORMAT_LAYER, toggleAnswer, acceptAnswer},
    {"doPSXMcMenuImageReadMonit", CARD_KIND_PSX, RESTORE_LAYER, toggleAnswer, acceptAnswer},
};

/* LEFT or RIGHT (or both at once) moves the highlight to the other answer. */
static s32 toggleAnswer(u32 newPresses)
{
    if ((newPresses & PAD_LEFT_RIGHT) == 0)
        return 0;
    MenuState.confirmChoice = MenuState.confirmChoice == CONFIRM_YES ? CONFIRM_NO : CONFIRM_YES;
    return 1;
}

static s32 acceptAnswer(const DialogScreen *dialog)
{
    if (MenuState.confirmChoice != CONFIRM_YES)
        return SCREEN_BACK;
    return startOperation(dialog);
}

DIALOG_SCREEN(confirmations[CONFIRM_PS2_FORMAT], doMcMonitFormat, handleMcMonitFormat)
DIALOG_FADE(confirmations[CONFIRM_PS2_FORMAT], fadeMcMonitFormat)
DIALOG_SCREEN(confirmations[CONFIRM_PS2_UNFORMAT], doMcMonitUnFormat, handleMcMonitUnFormat)
DIALOG_FADE(confirmations[CONFIRM_PS2_UNFORMAT], fadeMcMonitUnFormat)
DIALOG_SCREEN(confirmations[CONFIRM_PS2_RESTORE], doPS2McMenuImageReadMonit, handlePS2McMenuImageReadMonit)
DIALOG_FADE(confirmations[CONFIRM_PS2_RESTORE], fadePS2ImageReadMonit)
DIALOG_SCREEN(confirmations[CONFIRM_PSX_FORMAT], doPsxMcMonitFormat, handlePsxMcMonitFormat)
DIALOG_FADE(confirmations[CONFIRM_PSX_FORMAT], fadePsxMcMonitFormat)
DIALOG_SCREEN(confirmations[CONFIRM_PSX_UNFORMAT], doPsxMcMonitUnFormat, handlePsxMcMonitUnFormat)
DIALOG_FADE(confirmations[CONFIRM_PSX_UNFORMAT], fadePsxMcMonitUnFormat)
DIALOG_SCREEN(confirmations[CONFIRM_PSX_RESTORE], doPSXMcMenuImageReadMonit, handlePSXMcMenuImageReadMonit)
DIALOG_FADE(confirmations[CONFIRM_PSX_RESTORE], fadePSXImageReadMonit)
