/* Pad input: pad state wait, start-up set-up, the per-frame read and the new-press rule */
#include "ee/ui/pad.h"

#include "ee/ui/menu_state.h"
#include "ee/ui/screenshot.h"

#define PAD_PORT 0
#define PAD_SLOT 0
/* State queries one frame spends on a pad that has not settled; after them
 * the frame goes on without pad data, so the screens keep drawing. */
#define PAD_READY_QUERIES 8

EePadButtonStatus padStatus;

static bool padStateSettled(s32 state)
{
    return state == EE_PAD_STATE_DISCONNECTED || state == EE_PAD_STATE_LOOKING ||
           state == EE_PAD_STATE_STABLE;
}

s32 waitPadReady(s32 port, s32 slot)
{
    for (s32 query = 0; query < PAD_READY_QUERIES; query++) {
        if (padStateSettled(eePadGetState(port, slot)))
            break;
    }
    return 0;
}

s32 initializePad(s32 port, s32 slot)
{
    MenuState.prevButtons = 0;
    waitPadReady(port, slot);
    if (eePadGetState(port, slot) == EE_PAD_STATE_DISCONNECTED)
        return 0;
    eePadSetMainMode(port, slot, EE_PAD_MODE_DIGITAL, EE_PAD_MODE_UNLOCKED);
    return 1;
}

void readPad(void)
{
    MenuState.padValid = 0;
    waitPadReady(PAD_PORT, PAD_SLOT);
    s32 state = eePadGetState(PAD_PORT, PAD_SLOT);
    if (state != EE_PAD_STATE_STABLE && state != EE_PAD_STATE_LOOKING)
        return;
    if (eePadRead(PAD_PORT, PAD_SLOT, &padStatus) == 0)
        return;
    MenuState.padValid = 1;
    if ((padButtonsHeld() & PAD_SCREENSHOT_CHORD) == PAD_SCREENSHOT_CHORD)
        takeScreenshot();
}

u32 padButtonsHeld(void)
{
    return ~(u32)padStatus.buttons & PAD_ALL_BUTTONS;
}

u32 takeNewPresses(void)
{
    u32 pressed = padButtonsHeld();
    u32 newPresses = pressed & ~MenuState.prevButtons;
    MenuState.prevButtons = pressed;
    return newPresses;
}

s32 noNewButtonPress(void)
{
    if (MenuState.padValid == 0)
        return 1;
    return takeNewPresses() == 0 ? 1 : 0;
}
