/* Element drawers: each queues one element of a menu screen into the frame being built */
#pragma once

/*
 * Every drawer takes the fade factor of its layer (0 invisible, 1 fully
 * shown) and queues its pictures as textured sprites at fixed places, with the
 * alpha factor x 128 + 0.5 (the dialog frame: x 123 + 0.5, so that it stays
 * slightly see-through), over what the frame already holds. The pictures'
 * textures must have been uploaded by a texture set queued earlier in the
 * same frame or, on single-layer screens, before the screen's loop.
 * drawBackground alone copies the background straight into the frame buffer
 * at full strength, wiping what the frame drew before it.
 *
 * The drawers that depend on state read MenuState, the EE's card table and
 * the EE's copy of the operation status when they run; a value outside the
 * expected range takes the last choice of the drawer's rule.
 */
void drawBackground(float factor);
void drawSlotTitle(float factor);
void drawSlotSelection(float factor);
void drawSlotCards(float factor);
void drawSidePanel(float factor);
void drawBanner(float factor);
void drawPs2Heading(float factor);
void drawPsxHeading(float factor);
void drawOperationList(float factor);
void drawFormatMode(float factor);
void drawDialogPanel(float factor);
void drawWarningIcon(float factor);
void drawWarningIconRaised(float factor);
void drawStatusIcon(float factor);
void drawSizePrompt(float factor);
void drawSizeChoice(float factor);
void drawFormatQuestion(float factor);
void drawUnFormatQuestion(float factor);
void drawImageReadQuestion(float factor);
void drawYesNo(float factor);
void drawStatusText(float factor);
void drawProgressFill(float factor);
void drawImageWritePrompt(float factor);
void drawImageReadPrompt(float factor);
void drawDeviceChoice(float factor);
void drawThanksText(float factor);
