// The GUI request builder: every row of the matrix, the size rule, the image
// names for both ports and devices, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ee/engine/card_engine.h"
#include "ee/ui/request_gui.h"
#include "tests/support/test_console.h"

namespace {

const CardInfo NO_CARD = {};
const CardInfo PS2_8MB = {CARD_TYPE_PS2, 512, 16, 16384, 0x2b, {}};
const CardInfo PS2_16MB = {CARD_TYPE_PS2, 512, 16, 32768, 0x2b, {}};
const CardInfo PS2_NO_PAGE_SIZE = {CARD_TYPE_PS2, 0, 16, 16384, 0x2b, {}};
const CardInfo PSX = {CARD_TYPE_PSX, 128, 128, 1024, 0, {}};
const CardInfo POCKET = {CARD_TYPE_PDA, 128, 128, 1024, 0, {}};
const CardInfo OTHER = {7, 512, 16, 16384, 0, {}};

struct Choice {
    s32 port;
    s32 operation;
    s32 quick;
    s32 size;     // sizeChoice
    s32 own;      // cardSizeIndex
    s32 device;
};

struct Expected {
    s32 function;
    s32 cardType;
    u32 pageCount;
    s32 quick;
    const char *image;
    const char *info;
};

struct MatrixCase {
    const char *name;
    CardInfo card;
    Choice choice;
    Expected sent;
};

const MatrixCase matrix[] = {
    {"PSX quick format", PSX, {0, 0, 1, 0, 0, 0}, {formatPSX_FN, 1, 0, 1, "", ""}},
    {"PSX full format", PSX, {1, 0, 0, 0, 0, 0}, {formatPSX_FN, 1, 0, 0, "", ""}},
    {"PSX unformat ignores quick", PSX, {0, 1, 1, 0, 0, 0}, {unformatPSX_FN, 1, 0, 0, "", ""}},
    {"PSX image to hdd, port 0", PSX, {0, 2, 1, 3, 0, 0},
     {writePSXimage_FN, 1, 0, 0, "pfs0:memorycard0.mcr", ""}},
    {"PSX image to usb, port 1", PSX, {1, 2, 0, 0, 0, 1},
     {writePSXimage_FN, 1, 0, 0, "mass0:memorycard1.mcr", ""}},
    {"PSX restore from usb", PSX, {0, 3, 0, 0, 0, 1},
     {readPSXimage_FN, 1, 0, 0, "mass0:memorycard0.mcr", ""}},
    {"PocketStation carries its type", POCKET, {1, 3, 0, 0, 0, 0},
     {readPSXimage_FN, 3, 0, 0, "pfs0:memorycard1.mcr", ""}},
    {"PocketStation format", POCKET, {0, 0, 1, 0, 0, 0}, {formatPSX_FN, 3, 0, 1, "", ""}},
    {"PS2 format at own size", PS2_8MB, {0, 0, 1, 0, 0, 0}, {formatPS2_FN, 2, 0, 1, "", ""}},
    {"PS2 format at 16 MB", PS2_8MB, {0, 0, 0, 1, 0, 0}, {formatPS2_FN, 2, 32768, 0, "", ""}},
    {"PS2 format at 128 MB", PS2_8MB, {0, 0, 0, 4, 0, 0}, {formatPS2_FN, 2, 262144, 0, "", ""}},
    {"PS2 16 MB card formatted at 8 MB", PS2_16MB, {1, 0, 0, 0, 1, 0},
     {formatPS2_FN, 2, 16384, 0, "", ""}},
    {"PS2 size out of scale counts as 128 MB", PS2_8MB, {0, 0, 0, 9, 0, 0},
     {formatPS2_FN, 2, 262144, 0, "", ""}},
    {"PS2 unformat at 32 MB ignores quick", PS2_8MB, {0, 1, 1, 2, 0, 0},
     {unformatPS2_FN, 2, 65536, 0, "", ""}},
    {"PS2 image to hdd at own size", PS2_16MB, {0, 2, 0, 1, 1, 0},
     {writePS2image_FN, 2, 0, 0, "pfs0:memorycard0.bin", "pfs0:memorycard0.mci"}},
    {"PS2 image to usb, port 1", PS2_16MB, {1, 2, 0, 1, 1, 1},
     {writePS2image_FN, 2, 0, 0, "mass0:memorycard1.bin", "mass0:memorycard1.mci"}},
    {"PS2 image at 64 MB", PS2_8MB, {0, 2, 0, 3, 0, 1},
     {writePS2image_FN, 2, 131072, 0, "mass0:memorycard0.bin", "mass0:memorycard0.mci"}},
    {"PS2 restore sends the card's own size", PS2_8MB, {1, 3, 1, 4, 0, 0},
     {readPS2image_FN, 2, 0, 0, "pfs0:memorycard1.bin", ""}},
    {"PS2 page size 0 at own size needs no division", PS2_NO_PAGE_SIZE, {0, 0, 0, 0, 0, 0},
     {formatPS2_FN, 2, 0, 0, "", ""}},
    {"PS2 page size 0 at another size is refused", PS2_NO_PAGE_SIZE, {0, 0, 0, 1, 0, 0},
     {GUI_REFUSED, 0, 0, 0, "", ""}},
    {"no card: nothing", NO_CARD, {0, 0, 0, 0, 0, 0}, {GUI_NO_FUNCTION, 0, 0, 0, "", ""}},
    {"card of another kind: nothing", OTHER, {0, 1, 0, 0, 0, 0},
     {GUI_NO_FUNCTION, 0, 0, 0, "", ""}},
    {"item out of range: nothing", PS2_8MB, {0, 4, 0, 0, 0, 0},
     {GUI_NO_FUNCTION, 0, 0, 0, "", ""}},
};

TEST(GuiRequestBuilder, EveryRowOfTheMatrix)
{
    for (const MatrixCase &c : matrix) {
        SCOPED_TRACE(c.name);
        CardInfo table[CARD_PORT_COUNT] = {OTHER, OTHER};
        table[c.choice.port] = c.card;
        MenuStateRecord menu = {};
        menu.selectedPort = c.choice.port;
        menu.selectedOperation = c.choice.operation;
        menu.quickFormat = c.choice.quick;
        menu.sizeChoice = c.choice.size;
        menu.cardSizeIndex = c.choice.own;
        menu.storageDevice = c.choice.device;
        CardOpRequest request;
        memset(&request, 0, sizeof(request));

        s32 function = fillRequestGui(&menu, table, &request);

        EXPECT_EQ(function, c.sent.function);
        if (function <= 0)
            continue;
        EXPECT_EQ(request.port, c.choice.port);
        EXPECT_EQ(request.cardType, c.sent.cardType);
        EXPECT_EQ(request.pageCount, c.sent.pageCount);
        EXPECT_EQ(request.quick, c.sent.quick);
        EXPECT_STREQ(request.imagePath, c.sent.image);
        EXPECT_STREQ(request.infoPath, c.sent.info);
        EXPECT_EQ(request.slot, 0);
        EXPECT_EQ(request.forceGeometry, 0);
        EXPECT_EQ(request.pagesPerBlock, 0);
        EXPECT_EQ(request.pageSize, 0);
        EXPECT_EQ(request.cardFlags, 0);
    }
}

// On a console without a hard disk, the builder refuses an HDD image, and a
// PS2 card without a page size at another size: the status reads failed, as
// the progress screen shows it, and the builder answers -1.
TEST(GuiRequestBuilder, RefusalsMarkTheStatusFailed)
{
    struct Refusal {
        const char *name;
        CardInfo card;
        s32 operation;
        s32 size;
    } refusals[] = {
        {"PS2 image on an unformatted hard disk", PS2_8MB, 2, 0},
        {"PSX restore from an unformatted hard disk", PSX, 3, 0},
        {"PS2 format without a page size", PS2_NO_PAGE_SIZE, 0, 1},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        twk::test::TestConsole console;
        ASSERT_TRUE(console.booted()) << console.error();
        cardTable[0] = r.card;
        cardTable[1] = NO_CARD;
        MenuState = MenuStateRecord{};
        MenuState.selectedPort = 0;
        MenuState.selectedOperation = r.operation;
        MenuState.sizeChoice = r.size;
        MenuState.storageDevice = STORAGE_HDD;
        memset(&cardOpStatus, 0, sizeof(cardOpStatus));

        EXPECT_EQ(prepareOperationIopGui(), -1);
        EXPECT_EQ(cardOpStatus.progress, 0u);
        EXPECT_EQ(cardOpStatus.finished, 1u);
        EXPECT_EQ(cardOpStatus.failed, 1u);
    }
}

} // namespace
