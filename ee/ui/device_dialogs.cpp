/* Storage-device dialogs: hard disk or USB for making an image of a card or writing one back */
#include "ee/engine/card_engine.h"
#include "ee/ui/composites.h"
#include "ee/ui/dialogs.h"
#include "ee/ui/pad.h"
#include "ee/ui/progress.h"
#include "ee/ui/screen.h"
#include "ee/ui/texture_sets.h"

static s32 toggleDevice(u32 newPresses);
static s32 toPs2ImageSize(const DialogScreen *dialog);
static s32 toPs2RestoreConfirm(const DialogScreen *dialog);
static s32 toPsxRestoreConfirm(const DialogScreen *dialog);

#define WRITE_LAYER {uploadImageWriteSet, drawImageWriteDialog}
#define READ_LAYER {uploadImageReadSet, drawImageReadDialog}

enum DeviceDialog {
    DEVICE_PS2_WRITE,
    DEVICE_PS2_READ,
    DEVICE_PSX_WRITE,
    DEVICE_PSX_READ,
    DEVICE_DIALOG_COUNT,
};

/* What CROSS leads to: the size for a PS2 image, a confirmation before
 * writing an image onto a card, a PSX image at once. */
static const DialogScreen deviceDialogs[DEVICE_DIALOG_COUNT] = {
    {"doPS2McMenuImageWrite", CARD_KIND_PS2, WRITE_LAYER, toggleDevice, toPs2ImageSize},
    {"doPS2McMenuImageRead", CARD_KIND_PS2, READ_LAYER, toggleDevice, toPs2RestoreConfirm},
    {"doPSXMcMenuImageWrite", CARD_KIND_PSX, WRITE_LAYER, toggleDevice, startOperation},
    {"doPSXMcMenuImageRead", CARD_KIND_PSX, READ_LAYER, toggleDevice, toPsxRestoreConfirm},
};

/* LEFT or RIGHT (or both at once) switches to the other device. */
static s32 toggleDevice(u32 newPresses)
{
    if ((newPresses & PAD_LEFT_RIGHT) == 0)
        return 0;
    MenuState.storageDevice = MenuState.storageDevice == STORAGE_HDD ? STORAGE_USB : STORAGE_HDD;
    return 1;
}

static s32 toPs2ImageSize(const DialogScreen *dialog)
{
    s32 size = sizeIndexOfCard(&cardTable[MenuState.selectedPort]);
    MenuState.sizeChoice = size;
    MenuState.cardSizeIndex = size;
    return openFromDialog(dialog, doPS2McMenuImageWriteSize, RETURN_REFRESH_MENU_SET);
}

static s32 toPs2RestoreConfirm(const DialogScreen *dialog)
{
    MenuState.confirmChoice = CONFIRM_NO;
    return openFromDialog(dialog, doPS2McMenuImageReadMonit, RETURN_PLAIN);
}

static s32 toPsxRestoreConfirm(const DialogScreen *dialog)
{
    MenuState.confirmChoice = CONFIRM_NO;
    return openFromDialog(dialog, doPSXMcMenuImageReadMonit, RETURN_TRACE_FIRST);
}

DIALOG_SCREEN(deviceDialogs[DEVICE_PS2_WRITE], doPS2McMenuImageWrite, handlePS2McMenuImageWrite)
DIALOG_FADE(deviceDialogs[DEVICE_PS2_WRITE], fadePS2ImageWrite)
DIALOG_SCREEN(deviceDialogs[DEVICE_PS2_READ], doPS2McMenuImageRead, handlePS2McMenuImageRead)
DIALOG_FADE(deviceDialogs[DEVICE_PS2_READ], fadePS2ImageRead)
DIALOG_SCREEN(deviceDialogs[DEVICE_PSX_WRITE], doPSXMcMenuImageWrite, handlePSXMcMenuImageWrite)
DIALOG_FADE(deviceDialogs[DEVICE_PSX_WRITE], fadePSXImageWrite)
DIALOG_SCREEN(deviceDialogs[DEVICE_PSX_READ], doPSXMcMenuImageRead, handlePSXMcMenuImageRead)
DIALOG_FADE(deviceDialogs[DEVICE_PSX_READ], fadePSXImageRead)
