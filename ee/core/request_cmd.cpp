/* Command-line request builder: branch, fields, storage device, image and info paths, sending */
#include "ee/core/request_cmd.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "ee/core/modules.h"
#include "ee/core/stage_pause.h"
#include "ee/engine/card_engine.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_hdd.h"
#include "platform/ee/ee_rpc.h"

static const size_t HDD_DEVICE_LENGTH = sizeof(EE_HDD_DEVICE) - 1;
static const size_t PFS_MOUNT_POINT_LENGTH = sizeof(PFS_MOUNT_POINT) - 1;
static const size_t INFO_EXTENSION_LENGTH = sizeof(IMAGE_INFO_EXTENSION) - 1;
/* Longest path the request's fields carry, without its NUL. */
static const size_t REQUEST_PATH_MAX = CARD_PATH_SIZE - 1;

/* Function numbers by command, for each branch. */
static const s32 ps2Functions[COMMAND_LAST + 1] = {
    NO_FUNCTION, formatPS2_FN, formatPS2_FN, unformatPS2_FN, writePS2image_FN, readPS2image_FN,
};
static const s32 psxFunctions[COMMAND_LAST + 1] = {
    NO_FUNCTION, formatPSX_FN, formatPSX_FN, unformatPSX_FN, writePSXimage_FN, readPSXimage_FN,
};

/* "hdd0:" and the partition name while an HDD path is prepared. */
static char partitionBuffer[PARTITION_BUFFER_SIZE];

char *findChar(char *text, char c)
{
    size_t length = strlen(text);
    if (length == 0)
        return nullptr;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == c)
            return &text[i];
    }
    return nullptr;
}

static s32 isImageCommand(s32 command)
{
    return command == COMMAND_MAKE_IMAGE || command == COMMAND_RESTORE_IMAGE;
}

s32 fillRequestCmd(const CommandLineOptions *options, const CardInfo *table,
                   CardOpRequest *request)
{
    assert(options->port >= 0 && options->port < CARD_PORT_COUNT);
    const CardInfo *card = &table[options->port];
    s32 command = options->command;
    s32 inRange = command > COMMAND_NONE && command <= COMMAND_LAST;

    request->port = options->port;
    request->slot = options->slot;
    request->quick = command == COMMAND_QUICK_FORMAT ? 1 : 0;

    if (card->cardType == CARD_TYPE_PS2 || options->forcePs2 == 1) {
        if (!inRange)
            return NO_FUNCTION;
        request->cardType = CARD_TYPE_PS2;
        u32 pagesPerBlock = card->pagesPerBlock;
        if (options->forcePs2 == 1) {
            request->forceGeometry = CARD_FORCE_GEOMETRY;
            request->pagesPerBlock = options->pagesPerBlock;
            request->pageSize = options->pageSize;
            request->cardFlags = options->cardFlags;
            pagesPerBlock = (u32)options->pagesPerBlock;
        }
        if (options->totalPages != 0) {
            request->pageCount = (u32)options->totalPages;
        } else if (options->totalBlocks != 0) {
            /* A product that wraps would name a card of another size. */
            u64 pages = (u64)options->totalBlocks * pagesPerBlock;
            if (pages > MAX_PAGE_COUNT_OPTION)
                return PAGE_COUNT_TOO_LARGE;
            request->pageCount = (u32)pages;
        }
        return ps2Functions[command];
    }

    if (card->cardType == CARD_TYPE_PSX || card->cardType == CARD_TYPE_PDA ||
        options->forcePsx == 1) {
        if (!inRange)
            return NO_FUNCTION;
        request->cardType = card->cardType == CARD_TYPE_PDA ? CARD_TYPE_PDA : CARD_TYPE_PSX;
        /* Forced, so that a card the table does not know is still served. */
        request->forceGeometry = options->forcePsx == 1 ? CARD_FORCE_GEOMETRY : CARD_FORCE_NONE;
        return psxFunctions[command];
    }
    return NO_FUNCTION;
}

PathRuleResult splitHddPath(const char *imagePath, char *partition, char *requestPath)
{
    if (strncmp(imagePath, EE_HDD_DEVICE, HDD_DEVICE_LENGTH) != 0)
        return PATH_NOT_AT_START;
    const char *afterDevice = imagePath + HDD_DEVICE_LENGTH;
    if (afterDevice[0] == '/')
        afterDevice++;
    snprintf(partition, PARTITION_BUFFER_SIZE, "%s%s", EE_HDD_DEVICE, afterDevice);

    char *slash = findChar(partition, '/');
    if (slash == nullptr)
        return PATH_NO_SLASH;
    const char *file = slash + 1;
    if (PFS_MOUNT_POINT_LENGTH + strlen(file) > REQUEST_PATH_MAX)
        return PATH_TOO_LONG;
    snprintf(requestPath, CARD_PATH_SIZE, "%s%s", PFS_MOUNT_POINT, file);
    *slash = '\0';
    return PATH_OK;
}

/* Where the file name of a path begins: after its last '/', or after the
 * device's ':' when it has no folder. */
static const char *fileNameOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash != nullptr)
        return slash + 1;
    const char *colon = strchr(path, ':');
    return colon != nullptr ? colon + 1 : path;
}

PathRuleResult makeInfoPath(const char *requestPath, char *infoPath)
{
    size_t length = strlen(requestPath);
    /* Only the file name's own extension is replaced by the info file's,
     * whatever its length; a name without one (a dot in a folder's name, or
     * only a leading dot as in ".card") gets it appended after a dot. */
    const char *name = fileNameOf(requestPath);
    const char *dot = strrchr(name, '.');
    if (dot == name)
        dot = nullptr;
    size_t stem = dot != nullptr ? (size_t)(dot - requestPath) : length;
    if (stem + 1 + INFO_EXTENSION_LENGTH > REQUEST_PATH_MAX)
        return PATH_TOO_LONG;
    memcpy(infoPath, requestPath, stem);
    snprintf(infoPath + stem, CARD_PATH_SIZE - stem, ".%s", IMAGE_INFO_EXTENSION);
    return PATH_OK;
}

static void failRequest(void)
{
    cardOpStatus.progress = 0;
    cardOpStatus.finished = 1;
    cardOpStatus.failed = 1;
}

static s32 refusePathTooLong(void)
{
    eePrintf("Za dluga sciezka obrazu!\n");
    failRequest();
    return -1;
}

/* Loads the stack of the storage device the image path names. */
static void loadStorageModules(const char *imagePath)
{
    if (strstr(imagePath, EE_HDD_DEVICE) != nullptr) {
        loadHddModules();
    } else if (strstr(imagePath, USB_DEVICE) != nullptr ||
               strstr(imagePath, USB_DEVICE_0) != nullptr) {
        loadUsbModules();
        stagePause();
    }
}

/* Puts the image path, and for a PS2 image its info path, into the request;
 * an HDD path mounts its partition at "pfs0:" and is sent relative to it.
 * Every path is checked before anything is mounted. -1 when refused (status
 * set). */
static s32 applyPathRules(const char *imagePath, s32 function, CardOpRequest *request)
{
    s32 onHdd = strstr(imagePath, EE_HDD_DEVICE) != nullptr;
    if (!onHdd) {
        if (strlen(imagePath) > REQUEST_PATH_MAX)
            return refusePathTooLong();
        strcpy(request->imagePath, imagePath);
    } else {
        if (eeHddCheckFormatted() != EE_HDD_FORMATTED) {
            eePrintf("Brak sformatowanego dysku twardego!\n");
            failRequest();
            return -1;
        }
        switch (splitHddPath(imagePath, partitionBuffer, request->imagePath)) {
        case PATH_NO_SLASH:
        case PATH_NOT_AT_START:
            eePrintf("Problem ze sciezka\n");
            failRequest();
            return -1;
        case PATH_TOO_LONG:
            return refusePathTooLong();
        case PATH_OK:
            break;
        }
    }
    if (function == writePS2image_FN) {
        if (makeInfoPath(request->imagePath, request->infoPath) != PATH_OK)
            return refusePathTooLong();
        /* An image with the info file's extension would be its own info
         * file: one would overwrite the other. */
        if (strcmp(request->infoPath, request->imagePath) == 0) {
            eePrintf("Obraz i jego plik info to ten sam plik: %s\n", request->imagePath);
            failRequest();
            return -1;
        }
    }

    if (onHdd) {
        eeFileXioUmount(PFS_MOUNT_POINT);
        eePrintf("EE: party: %s, file: %s\n", partitionBuffer, request->imagePath);
        eeFileXioMount(PFS_MOUNT_POINT, partitionBuffer, EE_MOUNT_READ_WRITE);
    }
    return 1;
}

/* Says why no request is sent for the card in the port. */
static s32 refuseCard(const CommandLineOptions *options, const CardInfo *card, s32 function)
{
    if (function == PAGE_COUNT_TOO_LARGE) {
        eePrintf("Za duzo stron w opcji -tblocks=%d (najwyzej %d)\n", options->totalBlocks,
                 MAX_PAGE_COUNT_OPTION);
        failRequest();
        return -1;
    }
    if (card->cardType == CARD_TYPE_NONE)
        eePrintf("Brak karty w porcie %d!\n", options->port);
    else
        eePrintf("Nieobslugiwany typ karty w porcie %d: %d\n", options->port, card->cardType);
    return 1;
}

s32 prepareOperationIopCmd(void)
{
    const CommandLineOptions *options = &commandLineOptions;
    memset(&cardOpRequest, 0, sizeof(cardOpRequest));
    eePrintf("prepareOperationIopCmd\n");

    /* The card table has an entry for ports 0 and 1 only. */
    if (options->port < 0 || options->port >= CARD_PORT_COUNT) {
        eePrintf("Nieprawidlowy port: %d\n", options->port);
        failRequest();
        return -1;
    }
    if (options->imagePathTooLong == 1)
        return refusePathTooLong();

    fetchCardTable();
    s32 imageCommand = isImageCommand(options->command);
    if (imageCommand)
        loadStorageModules(options->imagePath);

    s32 function = fillRequestCmd(options, cardTable, &cardOpRequest);
    if (function == NO_FUNCTION || function == PAGE_COUNT_TOO_LARGE)
        return refuseCard(options, &cardTable[options->port], function);

    if (imageCommand && applyPathRules(options->imagePath, function, &cardOpRequest) < 0)
        return -1;

    eeRpcCall(&cardRpcClient, function, EE_RPC_CALL_BLOCKING, &cardOpRequest, sizeof(cardOpRequest),
              nullptr, 0);
    return 1;
}
