// The GUI request builder: every row of the matrix, the size rule, the image
// names for both ports and devices, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ee/engine/card_engine.h"
#include "ee/ui/request_gui.h"
#include "tests/support/test_console.h"

namespace {

// Value-initialized, so every field is zero; the "no card" row expects GUI_NO_FUNCTION from it.
const CardInfo NO_CARD = {};
// 16384 pages of 512 bytes make 8 MB; the PS2 rows derive each size choice from this page count,
// so size 1 doubles it to 32768 and size 4 gives 262144.
const CardInfo PS2_8MB = {CARD_TYPE_PS2, 512, 16, 16384, 0x2b, {}};
// Twice the pages of PS2_8MB, so with cardSizeIndex 1 its own size is choice 1; choice 0 then
// sends 16384.
const CardInfo PS2_16MB = {CARD_TYPE_PS2, 512, 16, 32768, 0x2b, {}};
// No page size: the builder can keep the card's own size, but it has nothing to divide by for
// another size and refuses.
const CardInfo PS2_NO_PAGE_SIZE = {CARD_TYPE_PS2, 0, 16, 16384, 0x2b, {}};
const CardInfo PSX = {CARD_TYPE_PSX, 128, 128, 1024, 0, {}};
const CardInfo POCKET = {CARD_TYPE_PDA, 128, 128, 1024, 0, {}};
// A card type that is neither PS2, PSX nor PDA; it also fills the port that a row does not test.
const CardInfo OTHER = {7, 512, 16, 16384, 0, {}};

// Each field is copied into the MenuStateRecord field of the same role before the call.
struct Choice {
    s32 port = 0;
    s32 operation = 0;
    s32 quick = 0;
    s32 size = 0; // sizeChoice
    s32 own = 0;  // cardSizeIndex
    s32 device = 0;
};

// A zero or "" field means the request must leave it zero or empty; pageCount stays 0 whenever the
// card keeps its own size.
struct Expected {
    // The builder's answer; the later fields are checked only when it is positive.
    s32 function;
    s32 cardType = 0;
    u32 pageCount = 0;
    s32 quick = 0;
    // The image path: pfs0: for device 0 or mass0: for device 1, then memorycard plus the port
    // digit, with .mcr for PSX or .bin for PS2.
    const char *image = "";
    // Only PS2 image writes fill it, with the image's name ending in .mci.
    const char *info = "";
};

struct MatrixCase {
    const char *name;
    CardInfo card;
    Choice choice;
    Expected sent;
};

// PS2 page counts follow 16384 << sizeChoice unless the choice equals cardSizeIndex: for example,
// size 3 with own 0 gives 16384 << 3 = 131072. Any choice above 4 counts as 4. Restores always
// send 0.
const MatrixCase matrix[] = {
    {.name = "PSX quick format", .card = PSX, .choice = {.quick = 1},
     .sent = {.function = formatPSX_FN, .cardType = 1, .quick = 1}},
    {.name = "PSX full format", .card = PSX, .choice = {.port = 1},
     .sent = {.function = formatPSX_FN, .cardType = 1}},
    {.name = "PSX unformat ignores quick", .card = PSX, .choice = {.operation = 1, .quick = 1},
     .sent = {.function = unformatPSX_FN, .cardType = 1}},
    {.name = "PSX image to hdd, port 0", .card = PSX,
     .choice = {.operation = 2, .quick = 1, .size = 3},
     .sent = {.function = writePSXimage_FN, .cardType = 1, .image = "pfs0:memorycard0.mcr"}},
    {.name = "PSX image to usb, port 1", .card = PSX,
     .choice = {.port = 1, .operation = 2, .device = 1},
     .sent = {.function = writePSXimage_FN, .cardType = 1, .image = "mass0:memorycard1.mcr"}},
    {.name = "PSX restore from usb", .card = PSX, .choice = {.operation = 3, .device = 1},
     .sent = {.function = readPSXimage_FN, .cardType = 1, .image = "mass0:memorycard0.mcr"}},
    {.name = "PocketStation carries its type", .card = POCKET,
     .choice = {.port = 1, .operation = 3},
     .sent = {.function = readPSXimage_FN, .cardType = 3, .image = "pfs0:memorycard1.mcr"}},
    {.name = "PocketStation format", .card = POCKET, .choice = {.quick = 1},
     .sent = {.function = formatPSX_FN, .cardType = 3, .quick = 1}},
    {.name = "PS2 format at own size", .card = PS2_8MB, .choice = {.quick = 1},
     .sent = {.function = formatPS2_FN, .cardType = 2, .quick = 1}},
    {.name = "PS2 format at 16 MB", .card = PS2_8MB, .choice = {.size = 1},
     .sent = {.function = formatPS2_FN, .cardType = 2, .pageCount = 32768}},
    {.name = "PS2 format at 128 MB", .card = PS2_8MB, .choice = {.size = 4},
     .sent = {.function = formatPS2_FN, .cardType = 2, .pageCount = 262144}},
    {.name = "PS2 16 MB card formatted at 8 MB", .card = PS2_16MB, .choice = {.port = 1, .own = 1},
     .sent = {.function = formatPS2_FN, .cardType = 2, .pageCount = 16384}},
    {.name = "PS2 size out of scale counts as 128 MB", .card = PS2_8MB, .choice = {.size = 9},
     .sent = {.function = formatPS2_FN, .cardType = 2, .pageCount = 262144}},
    {.name = "PS2 unformat at 32 MB ignores quick", .card = PS2_8MB,
     .choice = {.operation = 1, .quick = 1, .size = 2},
     .sent = {.function = unformatPS2_FN, .cardType = 2, .pageCount = 65536}},
    {.name = "PS2 image to hdd at own size", .card = PS2_16MB,
     .choice = {.operation = 2, .size = 1, .own = 1},
     .sent = {.function = writePS2image_FN, .cardType = 2, .image = "pfs0:memorycard0.bin",
              .info = "pfs0:memorycard0.mci"}},
    {.name = "PS2 image to usb, port 1", .card = PS2_16MB,
     .choice = {.port = 1, .operation = 2, .size = 1, .own = 1, .device = 1},
     .sent = {.function = writePS2image_FN, .cardType = 2, .image = "mass0:memorycard1.bin",
              .info = "mass0:memorycard1.mci"}},
    {.name = "PS2 image at 64 MB", .card = PS2_8MB,
     .choice = {.operation = 2, .size = 3, .device = 1},
     .sent = {.function = writePS2image_FN, .cardType = 2, .pageCount = 131072,
              .image = "mass0:memorycard0.bin", .info = "mass0:memorycard0.mci"}},
    {.name = "PS2 restore sends the card's own size", .card = PS2_8MB,
     .choice = {.port = 1, .operation = 3, .quick = 1, .size = 4},
     .sent = {.function = readPS2image_FN, .cardType = 2, .image = "pfs0:memorycard1.bin"}},
    {.name = "PS2 page size 0 at own size needs no division", .card = PS2_NO_PAGE_SIZE,
     .choice = {}, .sent = {.function = formatPS2_FN, .cardType = 2}},
    {.name = "PS2 page size 0 at another size is refused", .card = PS2_NO_PAGE_SIZE,
     .choice = {.size = 1}, .sent = {.function = GUI_REFUSED}},
    {.name = "no card: nothing", .card = NO_CARD, .choice = {},
     .sent = {.function = GUI_NO_FUNCTION}},
    {.name = "card of another kind: nothing", .card = OTHER, .choice = {.operation = 1},
     .sent = {.function = GUI_NO_FUNCTION}},
    {.name = "item out of range: nothing", .card = PS2_8MB, .choice = {.operation = 4},
     .sent = {.function = GUI_NO_FUNCTION}},
};

TEST(GuiRequestBuilder, EveryRowOfTheMatrix)
{
    for (const MatrixCase &c : matrix) {
        SCOPED_TRACE(c.name);
        // Both ports hold a card of an unknown kind, so a builder that read the wrong port would
        // answer GUI_NO_FUNCTION.
        CardInfo table[CARD_PORT_COUNT] = {OTHER, OTHER};
        // The choice's port, 0 or 1, is also an index into the table, so it must stay below
        // CARD_PORT_COUNT.
        table[c.choice.port] = c.card;
        MenuStateRecord menu = {};
        menu.selectedPort = c.choice.port;
        menu.selectedOperation = c.choice.operation;
        menu.quickFormat = c.choice.quick;
        menu.sizeChoice = c.choice.size;
        menu.cardSizeIndex = c.choice.own;
        menu.storageDevice = c.choice.device;
        CardOpRequest request;
        // Zeroed so that any field the builder leaves alone compares equal to the Expected
        // defaults.
        memset(&request, 0, sizeof(request));

        s32 function = fillRequestGui(&menu, table, &request);

        EXPECT_EQ(function, c.sent.function);
        // A non-positive answer ends the row after the function check, since no request fields are
        // meant to be filled then.
        if (function <= 0)
            continue;
        EXPECT_EQ(request.port, c.choice.port);
        EXPECT_EQ(request.cardType, c.sent.cardType);
        EXPECT_EQ(request.pageCount, c.sent.pageCount);
        EXPECT_EQ(request.quick, c.sent.quick);
        EXPECT_STREQ(request.imagePath, c.sent.image);
        EXPECT_STREQ(request.infoPath, c.sent.info);
        // Every filled row leaves these five fields zero, so the builder must not set them.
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
    // Each refusal sets only the operation and size; the port is always 0 and the device always
    // the hard disk.
    struct Refusal {
        const char *name;
        CardInfo card;
        s32 operation;
        s32 size;
    } refusals[] = {
        {.name = "PS2 image on an unformatted hard disk", .card = PS2_8MB, .operation = 2,
         .size = 0},
        {.name = "PSX restore from an unformatted hard disk", .card = PSX, .operation = 3,
         .size = 0},
        {.name = "PS2 format without a page size", .card = PS2_NO_PAGE_SIZE, .operation = 0,
         .size = 1},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // A fresh console for each case, because the builder here works on the global cardTable,
        // MenuState and cardOpStatus rather than on arguments.
        twk::test::TestConsole console;
        ASSERT_TRUE(console.booted()) << console.error();
        cardTable[0] = r.card;
        // Port 1 holds no card, so only port 0 can supply the request.
        cardTable[1] = NO_CARD;
        // Reset first so that quickFormat, cardSizeIndex and the other fields left over from
        // earlier cases are zero.
        MenuState = MenuStateRecord{};
        MenuState.selectedPort = 0;
        MenuState.selectedOperation = r.operation;
        MenuState.sizeChoice = r.size;
        MenuState.storageDevice = STORAGE_HDD;
        // Zeroed so that the progress, finished and failed values checked below can only come from
        // the call under test.
        memset(&cardOpStatus, 0, sizeof(cardOpStatus));

        // The refusal must set the status the progress screen reads: progress 0, finished and
        // failed both 1.
        EXPECT_EQ(prepareOperationIopGui(), -1);
        EXPECT_EQ(cardOpStatus.progress, 0u);
        EXPECT_EQ(cardOpStatus.finished, 1u);
        EXPECT_EQ(cardOpStatus.failed, 1u);
    }
}

} // namespace
