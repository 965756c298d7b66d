/* Card-size dialogs: the size a PS2 card is treated as, before a format, an unformat or an image */
#include "ee/ui/composites.h"
#include "ee/ui/dialogs.h"
#include "ee/ui/pad.h"
#include "ee/ui/progress.h"
#include "ee/ui/screen.h"
#include "ee/ui/texture_sets.h"

static s32 toFormatConfirm(const DialogScreen *dialog);
static s32 toUnFormatConfirm(const DialogScreen *dialog);
static s32 chooseSize(u32 newPresses);

#define SIZE_LAYER {uploadSizeDialogSet, drawSizeDialog}

enum SizeDialog { SIZE_FORMAT, SIZE_UNFORMAT, SIZE_IMAGE_WRITE, SIZE_DIALOG_COUNT };

/* The members differ only in what CROSS opens; making an image needs no
 * confirmation and starts at once. */
static const DialogScreen sizeDialogs[SIZE_DIALOG_COUNT] = {
    {"doPS2McMenuFormat", CARD_KIND_PS2, SIZE_LAYER, chooseSize, toFormatConfirm},
    {"doPS2McMenuUnFormat", CARD_KIND_PS2, SIZE_LAYER, chooseSize, toUnFormatConfirm},
    {"doPS2McMenuImageWriteSize", CARD_KIND_PS2, SIZE_LAYER, chooseSize, startOperation},
};

static s32 toFormatConfirm(const DialogScreen *dialog)
{
    MenuState.confirmChoice = CONFIRM_NO;
    return openFromDialog(dialog, doMcMonitFormat, RETURN_PLAIN);
}

static s32 toUnFormatConfirm(const DialogScreen *dialog)
{
    MenuState.confirmChoice = CONFIRM_NO;
    return openFromDialog(dialog, doMcMonitUnFormat, RETURN_PLAIN);
}

/* RIGHT one size up, else LEFT one down, both wrapping around the scale. */
static s32 chooseSize(u32 newPresses)
{
    s32 size = MenuState.sizeChoice;
    if (newPresses & PAD_RIGHT)
        MenuState.sizeChoice = size >= CARD_SIZE_LARGEST ? 0 : size + 1;
    else if (newPresses & PAD_LEFT)
        MenuState.sizeChoice = size <= 0 ? CARD_SIZE_LARGEST : size - 1;
    else
        return 0;
    return 1;
}

DIALOG_SCREEN(sizeDialogs[SIZE_FORMAT], doPS2McMenuFormat, handlePS2McMenuFormat)
DIALOG_FADE(sizeDialogs[SIZE_FORMAT], fadeSizeDialog)
DIALOG_SCREEN(sizeDialogs[SIZE_UNFORMAT], doPS2McMenuUnFormat, handlePS2McMenuUnFormat)
DIALOG_SCREEN(sizeDialogs[SIZE_IMAGE_WRITE], doPS2McMenuImageWriteSize, handlePS2McMenuImageWriteSize)
