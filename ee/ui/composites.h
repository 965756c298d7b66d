/* Screen composites: one whole layer of a menu screen, drawn by its element drawers */
#pragma once

/*
 * Each composite calls its drawers in a fixed order, the stacking order, all
 * with its layer's fade factor; the layer's texture set must be queued just
 * before it. The background is copied, not drawn: it wipes the frame, so only
 * a bottom layer draws it. The main menu and the thanks panel always do; a
 * card menu only at factor exactly 1.0, as the bottom layer under a dialog or
 * alone; at any other factor it is cross-fading over the main menu, which
 * has put the background in. The dialogs never draw it.
 */
void drawMainMenu(float factor);
void drawPS2McMenu(float factor);
void drawPSXMcMenu(float factor);
void drawSizeDialog(float factor);
void drawFormatConfirm(float factor);
void drawUnFormatConfirm(float factor);
void drawImageReadConfirm(float factor);
void drawImageWriteDialog(float factor);
void drawImageReadDialog(float factor);
void drawProgressDialog(float factor);
void drawThxMenu(float factor);
