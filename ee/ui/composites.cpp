/* Screen composites: the drawers of each layer in stacking order */
#include "ee/ui/composites.h"

#include "common/types.h"
#include "ee/ui/drawers.h"

// Every drawer takes the layer's fade factor.
typedef void (*Drawer)(float factor);

// Counts the elements of a true array; given a pointer, it would give a wrong count.
#define LENGTH(table) (sizeof(table) / sizeof((table)[0]))
/* A card menu is the bottom layer only when fully shown. */
#define BOTTOM_LAYER_FACTOR 1.0f

// Drawers run in array order, so each one paints over the ones before it.
static void drawLayer(const Drawer *drawers, u32 count, float factor)
{
    for (u32 i = 0; i < count; ++i)
        drawers[i](factor);
}

// Only the main menu and the thanks panel start with drawBackground. The card menus add it in
// drawCardMenu, and the dialogs draw none, so they are painted over the layer beneath.
static const Drawer MAIN_MENU[] = {drawBackground, drawSlotTitle, drawSlotCards, drawSlotSelection};
static const Drawer PS2_MENU[] = {drawSidePanel, drawBanner, drawPs2Heading, drawOperationList,
                                  drawFormatMode};
static const Drawer PSX_MENU[] = {drawSidePanel, drawBanner, drawPsxHeading, drawOperationList,
                                  drawFormatMode};
// The dialog tables all start with drawDialogPanel and differ in icon, text and the choice or
// progress part drawn last, on top.
static const Drawer SIZE_DIALOG[] = {drawDialogPanel, drawWarningIcon, drawSizePrompt,
                                     drawSizeChoice};
static const Drawer FORMAT_CONFIRM[] = {drawDialogPanel, drawWarningIconRaised, drawFormatQuestion,
                                        drawYesNo};
static const Drawer UNFORMAT_CONFIRM[] = {drawDialogPanel, drawWarningIconRaised,
                                          drawUnFormatQuestion, drawYesNo};
static const Drawer IMAGE_READ_CONFIRM[] = {drawDialogPanel, drawWarningIcon, drawImageReadQuestion,
                                            drawYesNo};
static const Drawer IMAGE_WRITE_DIALOG[] = {drawDialogPanel, drawWarningIconRaised,
                                            drawImageWritePrompt, drawDeviceChoice};
static const Drawer IMAGE_READ_DIALOG[] = {drawDialogPanel, drawWarningIconRaised,
                                           drawImageReadPrompt, drawDeviceChoice};
static const Drawer PROGRESS_DIALOG[] = {drawDialogPanel, drawStatusIcon, drawStatusText,
                                         drawProgressFill};
static const Drawer THANKS_PANEL[] = {drawBackground, drawDialogPanel, drawThanksText};

// The comparison is exact: runCardMenu draws its settled frames with factor 1.0f. Any other
// factor, as during a cross-fade, leaves the background to whatever is drawn beneath.
static void drawCardMenu(const Drawer *drawers, u32 count, float factor)
{
    if (factor == BOTTOM_LAYER_FACTOR)
        drawBackground(factor);
    drawLayer(drawers, count, factor);
}

// Each public drawer binds one static table to its length, computed at compile time.
void drawMainMenu(float factor) { drawLayer(MAIN_MENU, LENGTH(MAIN_MENU), factor); }
void drawPS2McMenu(float factor) { drawCardMenu(PS2_MENU, LENGTH(PS2_MENU), factor); }
void drawPSXMcMenu(float factor) { drawCardMenu(PSX_MENU, LENGTH(PSX_MENU), factor); }
void drawSizeDialog(float factor) { drawLayer(SIZE_DIALOG, LENGTH(SIZE_DIALOG), factor); }
void drawFormatConfirm(float factor) { drawLayer(FORMAT_CONFIRM, LENGTH(FORMAT_CONFIRM), factor); }
void drawUnFormatConfirm(float factor)
{
    drawLayer(UNFORMAT_CONFIRM, LENGTH(UNFORMAT_CONFIRM), factor);
}
void drawImageReadConfirm(float factor)
{
    drawLayer(IMAGE_READ_CONFIRM, LENGTH(IMAGE_READ_CONFIRM), factor);
}
void drawImageWriteDialog(float factor)
{
    drawLayer(IMAGE_WRITE_DIALOG, LENGTH(IMAGE_WRITE_DIALOG), factor);
}
void drawImageReadDialog(float factor)
{
    drawLayer(IMAGE_READ_DIALOG, LENGTH(IMAGE_READ_DIALOG), factor);
}
void drawProgressDialog(float factor)
{
    drawLayer(PROGRESS_DIALOG, LENGTH(PROGRESS_DIALOG), factor);
}
void drawThxMenu(float factor) { drawLayer(THANKS_PANEL, LENGTH(THANKS_PANEL), factor); }
