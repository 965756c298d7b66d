/* Card-engine RPC protocol: server id, function numbers and the wire records */
#pragma once

#include <cstddef>

#include "common/memory_card.h"
#include "common/types.h"

/*
 * Both processors are little-endian and use these records byte for byte as
 * they cross the SIF: nothing here may gain padding or change its offsets.
 */

#define CARD_RPC_SERVER_ID 0x8088554du

enum CardRpcFunction {
    getCardTable_FN = 1,
    writePS2image_FN = 2, /* make a PS2 image: card to file */
    writePSXimage_FN = 3, /* make a PSX image: card to file */
    getStatus_FN = 4,
    unformatPS2_FN = 5,
    unformatPSX_FN = 6,
    readPS2image_FN = 7, /* restore a PS2 image: file to card */
    readPSXimage_FN = 8, /* restore a PSX image: file to card */
    formatPS2_FN = 9,
    formatPSX_FN = 10,
    stopCardMonitor_FN = 221,
};

/* The functions that request a card operation: the engine hands each to a
 * worker and answers at once; the EE follows it through getStatus_FN. */
static constexpr s32 CARD_OPERATION_FUNCTIONS[] = {
    writePS2image_FN, writePSXimage_FN, unformatPS2_FN, unformatPSX_FN,
    readPS2image_FN,  readPSXimage_FN,  formatPS2_FN,   formatPSX_FN,
};
#define CARD_OPERATION_COUNT (sizeof(CARD_OPERATION_FUNCTIONS) / sizeof(CARD_OPERATION_FUNCTIONS[0]))

constexpr bool isCardOperationFunction(s32 function)
{
    for (s32 operation : CARD_OPERATION_FUNCTIONS)
        if (operation == function)
            return true;
    return false;
}

#define CARD_PATH_SIZE 256

/* A PS2 image's info file (CardOpRequest.infoPath) lies beside the image,
 * named as the image with this extension (without its dot). */
#define IMAGE_INFO_EXTENSION "mci"

/* Where the EE mounts the hard disk's partition that an image path names; the
 * path is sent relative to it, and the worker of an image operation unmounts
 * it at its end. */
#define PFS_MOUNT_POINT "pfs0:"
/* The USB mass-storage device, by either of its names, once its modules are
 * loaded: an image path on it goes to the card engine as it stands. */
#define USB_DEVICE "mass:"
#define USB_DEVICE_0 "mass0:"

/* CardOpRequest.forceGeometry: CARD_FORCE_GEOMETRY uses the request's
 * geometry instead of the card's; any value but CARD_FORCE_NONE lets the
 * request past the card-type check. */
enum { CARD_FORCE_NONE = 0, CARD_FORCE_GEOMETRY = 1 };

struct CardOpRequest {
    s32 port;
    s32 cardType;
    u32 pageCount; /* 0: the card's own */
    s32 quick;
    char imagePath[CARD_PATH_SIZE];
    char infoPath[CARD_PATH_SIZE];
    s32 slot;
    s32 forceGeometry; /* CARD_FORCE_* */
    s32 pagesPerBlock;
    s32 pageSize;
    s32 cardFlags;
};

struct CardOpStatus {
    u32 progress; /* permille of the running phase */
    u32 finished;
    u32 failed;
};

struct CardInfo {
    s32 cardType;
    u16 pageSize;
    u16 pagesPerBlock;
    u32 pageCount;
    u8 cardFlags;
    u8 reserved[3];
};

static_assert(sizeof(CardOpRequest) == 0x224, "CardOpRequest is 548 bytes");
static_assert(offsetof(CardOpRequest, port) == 0x000);
static_assert(offsetof(CardOpRequest, cardType) == 0x004);
static_assert(offsetof(CardOpRequest, pageCount) == 0x008);
static_assert(offsetof(CardOpRequest, quick) == 0x00c);
static_assert(offsetof(CardOpRequest, imagePath) == 0x010);
static_assert(offsetof(CardOpRequest, infoPath) == 0x110);
static_assert(offsetof(CardOpRequest, slot) == 0x210);
static_assert(offsetof(CardOpRequest, forceGeometry) == 0x214);
static_assert(offsetof(CardOpRequest, pagesPerBlock) == 0x218);
static_assert(offsetof(CardOpRequest, pageSize) == 0x21c);
static_assert(offsetof(CardOpRequest, cardFlags) == 0x220);

static_assert(sizeof(CardOpStatus) == 12, "CardOpStatus is 12 bytes");
static_assert(offsetof(CardOpStatus, progress) == 0);
static_assert(offsetof(CardOpStatus, finished) == 4);
static_assert(offsetof(CardOpStatus, failed) == 8);

static_assert(sizeof(CardInfo) == 16, "CardInfo is 16 bytes");
static_assert(offsetof(CardInfo, cardType) == 0);
static_assert(offsetof(CardInfo, pageSize) == 4);
static_assert(offsetof(CardInfo, pagesPerBlock) == 6);
static_assert(offsetof(CardInfo, pageCount) == 8);
static_assert(offsetof(CardInfo, cardFlags) == 12);

/* The card table: port 0 then port 1, slot 0 of each. */
#define CARD_TABLE_SIZE (CARD_PORT_COUNT * sizeof(CardInfo))
static_assert(CARD_TABLE_SIZE == 32);
