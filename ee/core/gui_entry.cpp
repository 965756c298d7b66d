/* Entry of the GUI edition: a command given on the command line, else the menus */
#include "ee/core/run_cmd.h"
#include "ee/core/startup.h"
#include "ee/core/time_base.h"
#include "ee/core/video.h"
#include "ee/ui/main_menu.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/pad.h"
#include "ee/ui/skin.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_pad.h"

#define PAD_PORT 0
#define PAD_SLOT 0
#define PAD_OPEN_FAILED 0

/* The pad library keeps using this area for every read of the pad. */
alignas(EE_PAD_AREA_ALIGN) static u8 padArea[EE_PAD_AREA_SIZE];

/* Binds the card engine and opens the pad. 1 ready, with or without a usable
 * pad; 0 when the card engine could not be bound. */
static s32 startUpGui(void)
{
    if (bindCardEngine() == 0)
        return 0;
    MenuState.padOpened = 0;
    s32 opened = eePadPortOpen(PAD_PORT, PAD_SLOT, padArea);
    if (opened == PAD_OPEN_FAILED) {
        eePrintf("padOpenPort failed: %d\n", opened);
        return 1;
    }
    MenuState.padOpened = 1;
    if (initializePad(PAD_PORT, PAD_SLOT) == 0) {
        eePrintf("Pad initalization failed!\n");
        MenuState.padOpened = 0;
    }
    return 1;
}

/* With a command the program ends as tarnwick_cmd does: 0 success, 2 failure.
 * Without one it shows the menus until the console is switched off. */
int main(int argc, char *argv[])
{
    s32 r = runCommandLine(argc, argv, EDITION_GUI);
    if (r != RUN_NO_COMMAND)
        return r;
    if (startUpGui() == 0)
        return RUN_FAILED;
    initTimer();
    initVideo(EDITION_GUI);
    loadSkin();
    initMenuState();
    doMainMenu();
    return RUN_NO_COMMAND;
}
