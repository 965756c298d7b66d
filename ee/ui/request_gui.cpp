/* GUI request builder: the request matrix, the size rule, image names, storage devices, sending */
#include "ee/ui/request_gui.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "ee/core/modules.h"
#include "ee/core/stage_pause.h"
#include "ee/engine/card_engine.h"
#include "platform/ee/ee_hdd.h"
#include "platform/ee/ee_rpc.h"

/* The menus' images: IMAGE_STEM and the port's number, with the kind's
 * extension, in the hard disk's common partition or on the USB device. */
#define HDD_PARTITION EE_HDD_DEVICE EE_HDD_COMMON_PARTITION
// An image name is the device's mount point, this stem, the port number and the kind's extension;
// e.g. port 1 with a PS2 card gives the mount point followed by memorycard1.bin.
#define IMAGE_STEM "memorycard"
#define PS2_IMAGE_EXTENSION "bin"
#define PSX_IMAGE_EXTENSION "mcr"

/* One row of the request matrix: what a card kind and a menu item send. */
struct RequestRow {
    s32 function;
    s32 takesQuick;     /* quick = the menu's quick/full setting */
    s32 takesSize;      /* page count by the size rule */
    const char *image;  /* extension of the image file, or nullptr */
    const char *info;   /* extension of the info file, or nullptr */
};

// Indexed by the menu's operation number. PSX rows never take the size rule or an info file; only
// formatting takes the quick setting.
static const RequestRow psxRows[OPERATION_COUNT] = {
    {formatPSX_FN, 1, 0, nullptr, nullptr},
    {unformatPSX_FN, 0, 0, nullptr, nullptr},
    {writePSXimage_FN, 0, 0, PSX_IMAGE_EXTENSION, nullptr},
    {readPSXimage_FN, 0, 0, PSX_IMAGE_EXTENSION, nullptr},
};
// Format, unformat and writing an image take the size rule; only writing an image also names an
// info file.
static const RequestRow ps2Rows[OPERATION_COUNT] = {
    {formatPS2_FN, 1, 1, nullptr, nullptr},
    {unformatPS2_FN, 0, 1, nullptr, nullptr},
    {writePS2image_FN, 0, 1, PS2_IMAGE_EXTENSION, IMAGE_INFO_EXTENSION},
    {readPS2image_FN, 0, 0, PS2_IMAGE_EXTENSION, nullptr},
};

// nullptr for an operation outside the table or a card type other than PS2, PSX or PDA, which
// fillRequestGui answers as GUI_NO_FUNCTION.
static const RequestRow *requestRow(s32 cardType, s32 operation)
{
    if (operation < 0 || operation >= OPERATION_COUNT)
        return nullptr;
    if (cardType == CARD_TYPE_PS2)
        return &ps2Rows[operation];
    if (cardType == CARD_TYPE_PSX || cardType == CARD_TYPE_PDA)
        return &psxRows[operation];
    return nullptr;
}

// snprintf cuts the name to CARD_PATH_SIZE with its terminator. Any device other than STORAGE_USB
// goes to the PFS mount point.
static void imageName(char *field, s32 device, s32 port, const char *extension)
{
    const char *mountPoint = device == STORAGE_USB ? USB_DEVICE_0 : PFS_MOUNT_POINT;
    snprintf(field, CARD_PATH_SIZE, "%s%s%i.%s", mountPoint, IMAGE_STEM, (int)port, extension);
}

s32 fillRequestGui(const MenuStateRecord *menu, const CardInfo *table, CardOpRequest *request)
{
    assert(menu->selectedPort == 0 || menu->selectedPort == 1);
    const CardInfo *card = &table[menu->selectedPort];
    const RequestRow *row = requestRow(card->cardType, menu->selectedOperation);
    if (row == nullptr)
        return GUI_NO_FUNCTION;

    request->port = menu->selectedPort;
    request->cardType = card->cardType;
    // Rows that do not take quick always send 0, whatever the menu holds.
    request->quick = row->takesQuick ? menu->quickFormat : 0;
    // A page count of 0 is sent when the size rule does not apply or the chosen size equals the
    // card's current one.
    request->pageCount = 0;
    if (row->takesSize && menu->sizeChoice != menu->cardSizeIndex) {
        // The page size is the divisor below, so a card reporting 0 is refused instead of dividing
        // by zero.
        if (card->pageSize == 0)
            return GUI_REFUSED;
        // A choice outside the scale counts as the largest size. E.g. a size of 8388608 bytes on
        // pages of 512 bytes gives 16384 pages.
        s32 size = menu->sizeChoice >= 0 && menu->sizeChoice < CARD_SIZE_COUNT ? menu->sizeChoice
                                                                               : CARD_SIZE_LARGEST;
        request->pageCount = cardSizeBytes[size] / (u32)card->pageSize;
    }
    if (row->image != nullptr)
        imageName(request->imagePath, menu->storageDevice, menu->selectedPort, row->image);
    if (row->info != nullptr)
        imageName(request->infoPath, menu->storageDevice, menu->selectedPort, row->info);
    return row->function;
}

static void failOperation(void)
{
    cardOpStatus.progress = 0;
    cardOpStatus.finished = 1;
    cardOpStatus.failed = 1;
}

s32 prepareOperationIopGui(void)
{
    // Clearing first leaves unused paths empty, which the imagePath test below relies on.
    memset(&cardOpRequest, 0, sizeof(cardOpRequest));
    s32 imageOperation = MenuState.selectedOperation == OPERATION_MAKE_IMAGE ||
                         MenuState.selectedOperation == OPERATION_RESTORE_IMAGE;
    if (imageOperation) {
        if (MenuState.storageDevice == STORAGE_USB) {
            loadUsbModules();
            stagePause();
        } else {
            loadHddModules();
        }
    }

    s32 function = fillRequestGui(&MenuState, cardTable, &cardOpRequest);
    // Nothing to send still answers 1, and cardOpStatus is left as the caller set it.
    if (function == GUI_NO_FUNCTION)
        return 1;
    if (function == GUI_REFUSED) {
        // Marking the status finished and failed lets the progress screen stop querying and wait
        // for a button.
        failOperation();
        return -1;
    }
    // Only an image operation on the hard disk gets here: the disk must be formatted, and the PFS
    // mount point is remounted read-write on the common partition so the image names resolve
    // there.
    if (cardOpRequest.imagePath[0] != '\0' && MenuState.storageDevice != STORAGE_USB) {
        if (eeHddCheckFormatted() != EE_HDD_FORMATTED) {
            failOperation();
            return -1;
        }
        eeFileXioUmount(PFS_MOUNT_POINT);
        eeFileXioMount(PFS_MOUNT_POINT, HDD_PARTITION, EE_MOUNT_READ_WRITE);
    }
    // Blocking, with no reply buffer: the operation's outcome is read later through cardOpStatus.
    eeRpcCall(&cardRpcClient, function, EE_RPC_CALL_BLOCKING, &cardOpRequest, sizeof(cardOpRequest),
              nullptr, 0);
    return 1;
}
