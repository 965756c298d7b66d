// The menu screens' frames: the scenes' states and layers, and their rendering.
#include "tools/screens/scenes.h"

#include <cstring>

#include "common/card_protocol.h"
#include "ee/core/video.h"
#include "ee/engine/card_engine.h"
#include "ee/ui/composites.h"
#include "ee/ui/menu_state.h"
#include "ee/ui/skin.h"
#include "ee/ui/texture_sets.h"
#include "platform/console/display.h"
#include "platform/ee/ee_graphics.h"

namespace twk::screens {
namespace {

// Colour each frame is cleared to before its layers are queued, so nothing from the scene rendered
// before shows through.
constexpr GkColour BLACK = 0;
// The factor of a layer fully shown, of each layer of the cross-fades drawn.
constexpr float SHOWN = 1.0f;
// Cross-fades draw one layer at SHOWN - HALFWAY and the other at HALFWAY, so the two factors
// always add up to 1: here 0.5 and 0.5.
constexpr float HALFWAY = 0.5f;
// A card menu just short of fully shown: drawn without the background.
constexpr float ALMOST_SHOWN = 0.999f;
// Progress is counted in thousandths: 500 of PERMILLE_DONE's 1000 is the halfway of
// progress_running, and FAILED_AT's 400 is the 40% of progress_failure.
constexpr u32 HALF_DONE = 500;
constexpr u32 FAILED_AT = 400;
constexpr u32 PERMILLE_DONE = 1000;

// Writes the card type of ports 0 and 1 and the chosen port into the shared state the menus are
// drawn from; cardLayer indexes cardTable with selectedPort, so scenes that call it pass 0 or 1,
// and NO_PORT is only used by a scene that draws the main menu alone.
void setCards(s32 port0, s32 port1, s32 selectedPort)
{
    cardTable[0].cardType = port0;
    cardTable[1].cardType = port1;
    MenuState.selectedPort = selectedPort;
}

// The scenes pass finished and failed as 0 or 1, and progress in thousandths.
void setStatus(u32 progress, u32 finished, u32 failed)
{
    cardOpStatus.progress = progress;
    cardOpStatus.finished = finished;
    cardOpStatus.failed = failed;
}

// The card menu that lies under a dialog: the PS2 one for a PS2 card in the
// selected port, the PSX one for any other.
void cardLayer(float factor)
{
    // With ps2Selected, port 0 holds a PS2 card and is chosen, so the PS2 menu is drawn; with
    // psxSelected, port 1 holds a PSX card, so the PSX menu is drawn.
    if (cardTable[MenuState.selectedPort].cardType == CARD_TYPE_PS2) {
        uploadPS2McMenuSet();
        drawPS2McMenu(factor);
    } else {
        uploadPSXMcMenuSet();
        drawPSXMcMenu(factor);
    }
}

// Both put the same cards in the ports; only the chosen port differs, which is what decides the
// menu cardLayer draws.
void ps2Selected() { setCards(CARD_TYPE_PS2, CARD_TYPE_PSX, 0); }
void psxSelected() { setCards(CARD_TYPE_PS2, CARD_TYPE_PSX, 1); }

// Each scene has a name, a description, a setState that fills in the shared state after
// resetState, and a queueLayers that uploads each set just before drawing with it, bottom layer
// first: the card menu before the dialog over it.
const std::vector<Scene> SCENES = {
    {"main_menu", "main menu: a PS2 card in slot 1 (chosen), a PSX card in slot 2", ps2Selected,
     [] {
         uploadMainMenuSet();
         drawMainMenu(SHOWN);
     }},
    {"main_menu_no_choice", "main menu: a PocketStation in slot 1, slot 2 empty, no slot chosen",
     [] { setCards(CARD_TYPE_PDA, CARD_TYPE_NONE, NO_PORT); },
     [] {
         uploadMainMenuSet();
         drawMainMenu(SHOWN);
     }},
    {"ps2_card_menu", "PS2 card menu: format chosen, full format", ps2Selected,
     [] {
         uploadPS2McMenuSet();
         drawPS2McMenu(SHOWN);
     }},
    {"psx_card_menu", "PSX card menu: write an image to the card chosen, quick format",
     [] {
         psxSelected();
         MenuState.selectedOperation = OPERATION_RESTORE_IMAGE;
         MenuState.quickFormat = 1;
     },
     [] {
         uploadPSXMcMenuSet();
         drawPSXMcMenu(SHOWN);
     }},
    {"cross_fade", "halfway from the main menu to the PS2 card menu", ps2Selected,
     [] {
         uploadMainMenuSet();
         drawMainMenu(SHOWN - HALFWAY);
         uploadPS2McMenuSet();
         drawPS2McMenu(HALFWAY);
     }},
    {"ps2_card_menu_alone", "the PS2 card menu at factor 0.999 alone: no background", ps2Selected,
     [] {
         uploadPS2McMenuSet();
         drawPS2McMenu(ALMOST_SHOWN);
     }},
    {"size_dialog", "card-size dialog over the PS2 card menu: 16 MB",
     [] {
         ps2Selected();
         // The size choice the description gives as 16 MB.
         MenuState.sizeChoice = 1;
     },
     [] {
         cardLayer(SHOWN);
         uploadSizeDialogSet();
         drawSizeDialog(SHOWN);
     }},
    {"format_confirm", "format confirmation over the PS2 card menu: no chosen", ps2Selected,
     [] {
         cardLayer(SHOWN);
         uploadFormatConfirmSet();
         drawFormatConfirm(SHOWN);
     }},
    {"unformat_confirm", "unformat confirmation over the PSX card menu: yes chosen",
     [] {
         psxSelected();
         MenuState.selectedOperation = OPERATION_UNFORMAT;
         MenuState.confirmChoice = CONFIRM_YES;
     },
     [] {
         cardLayer(SHOWN);
         uploadUnFormatConfirmSet();
         drawUnFormatConfirm(SHOWN);
     }},
    {"image_read_confirm", "image-restore confirmation over the PS2 card menu",
     [] {
         ps2Selected();
         MenuState.selectedOperation = OPERATION_RESTORE_IMAGE;
     },
     [] {
         cardLayer(SHOWN);
         uploadImageReadConfirmSet();
         drawImageReadConfirm(SHOWN);
     }},
    {"image_write_dialog", "where to save the image, over the PS2 card menu: hard disk",
     [] {
         ps2Selected();
         MenuState.selectedOperation = OPERATION_MAKE_IMAGE;
     },
     [] {
         cardLayer(SHOWN);
         uploadImageWriteSet();
         drawImageWriteDialog(SHOWN);
     }},
    {"image_read_dialog", "where to load the image from, over the PSX card menu: USB",
     [] {
         psxSelected();
         MenuState.selectedOperation = OPERATION_RESTORE_IMAGE;
         MenuState.storageDevice = STORAGE_USB;
     },
     [] {
         cardLayer(SHOWN);
         uploadImageReadSet();
         drawImageReadDialog(SHOWN);
     }},
    {"progress_running", "progress dialog over the PS2 card menu: halfway",
     [] {
         ps2Selected();
         setStatus(HALF_DONE, 0, 0);
     },
     [] {
         cardLayer(SHOWN);
         uploadProgressSet();
         drawProgressDialog(SHOWN);
     }},
    {"progress_success", "progress dialog over the PS2 card menu: done",
     [] {
         ps2Selected();
         setStatus(PERMILLE_DONE, 1, 0);
     },
     [] {
         cardLayer(SHOWN);
         uploadProgressSet();
         drawProgressDialog(SHOWN);
     }},
    {"progress_failure", "progress dialog over the PSX card menu: failed at 40%",
     [] {
         psxSelected();
         setStatus(FAILED_AT, 1, 1);
     },
     [] {
         cardLayer(SHOWN);
         uploadProgressSet();
         drawProgressDialog(SHOWN);
     }},
    {"progress_to_main_menu", "halfway from the finished progress dialog back to the main menu",
     [] {
         ps2Selected();
         setStatus(PERMILLE_DONE, 1, 0);
     },
     [] {
         // The main menu fades in at 0.5 while the card menu and the finished dialog over it fade
         // out at 1 - 0.5.
         uploadMainMenuSet();
         drawMainMenu(HALFWAY);
         cardLayer(SHOWN - HALFWAY);
         uploadProgressSet();
         drawProgressDialog(SHOWN - HALFWAY);
     }},
    {"thanks", "the thanks panel", ps2Selected,
     [] {
         uploadThxSet();
         drawThxMenu(SHOWN);
     }},
};

// Runs before every scene, so a scene's picture does not depend on which scenes were rendered
// before it; initMenuState comes after the memset so that its values are not wiped.
void resetState()
{
    std::memset(&MenuState, 0, sizeof MenuState);
    initMenuState();
    std::memset(cardTable, 0, sizeof cardTable);
    std::memset(&cardOpStatus, 0, sizeof cardOpStatus);
}

} // namespace

const std::vector<Scene> &scenes() { return SCENES; }

// Exact match on the name; nullptr when no scene has it, which main reports as an error.
const Scene *findScene(const std::string &name)
{
    for (const Scene &scene : SCENES)
        if (name == scene.name)
            return &scene;
    return nullptr;
}

// The static flag makes later calls do nothing: true only on the call that loaded the skin.
bool loadSkinOnce()
{
    static bool loaded = false;
    if (loaded)
        return false;
    loadSkin();
    loaded = true;
    return true;
}

// Sets the video up for the GUI edition, then loads the skin at most once.
void prepareScreen()
{
    initVideo(EDITION_GUI);
    loadSkinOnce();
}

// Clears, queues the scene's layers, then runs the queue between two synced flips before reading
// back the last displayed frame as RGB rows, which main writes at SCREEN_WIDTH by SCREEN_HEIGHT.
std::vector<u8> renderFrame(const std::function<void()> &queueLayers)
{
    gkClear(gsGlobal, BLACK);
    queueLayers();
    gkSyncFlip(gsGlobal);
    gkQueueExecute(gsGlobal);
    gkSyncFlip(gsGlobal);
    std::vector<u8> rgb;
    displayLastFrame(&rgb);
    return rgb;
}

// Reset, then the scene's state, then its layers: the order the scene's callbacks need, since
// setState relies on the zeroed state.
std::vector<u8> renderScene(const Scene &scene)
{
    resetState();
    scene.setState();
    return renderFrame(scene.queueLayers);
}

} // namespace twk::screens
