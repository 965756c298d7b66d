/* The dialogs over the card menus: card sizes, confirmations, storage devices */
#pragma once

#include "common/types.h"

/*
 * Each screen returns SCREEN_BACK after the user went back (and its
 * fade-out), or SCREEN_UNWIND when the operation has run or the card went
 * away. Each has an input handler (a ScreenResult) and a fade (closing 0 in,
 * else out) of the same family.
 */

/* Card size, PS2 only: RIGHT and LEFT step through 8 to 128 MB. */
s32 doPS2McMenuFormat(void);
s32 doPS2McMenuUnFormat(void);
s32 doPS2McMenuImageWriteSize(void);
s32 handlePS2McMenuFormat(void);
s32 handlePS2McMenuUnFormat(void);
s32 handlePS2McMenuImageWriteSize(void);
/* The size dialogs' one fade: every member looks the same. */
void fadeSizeDialog(s32 closing);

/* Yes or no before a destructive operation; each opens on no. */
s32 doMcMonitFormat(void);
s32 doMcMonitUnFormat(void);
s32 doPS2McMenuImageReadMonit(void);
s32 doPsxMcMonitFormat(void);
s32 doPsxMcMonitUnFormat(void);
s32 doPSXMcMenuImageReadMonit(void);
s32 handleMcMonitFormat(void);
s32 handleMcMonitUnFormat(void);
s32 handlePS2McMenuImageReadMonit(void);
s32 handlePsxMcMonitFormat(void);
s32 handlePsxMcMonitUnFormat(void);
s32 handlePSXMcMenuImageReadMonit(void);
void fadeMcMonitFormat(s32 closing);
void fadeMcMonitUnFormat(s32 closing);
void fadePS2ImageReadMonit(s32 closing);
void fadePsxMcMonitFormat(s32 closing);
void fadePsxMcMonitUnFormat(s32 closing);
void fadePSXImageReadMonit(s32 closing);

/* Hard disk or USB for an image. */
s32 doPS2McMenuImageWrite(void);
s32 doPS2McMenuImageRead(void);
s32 doPSXMcMenuImageWrite(void);
s32 doPSXMcMenuImageRead(void);
s32 handlePS2McMenuImageWrite(void);
s32 handlePS2McMenuImageRead(void);
s32 handlePSXMcMenuImageWrite(void);
s32 handlePSXMcMenuImageRead(void);
void fadePS2ImageWrite(s32 closing);
void fadePS2ImageRead(s32 closing);
void fadePSXImageWrite(s32 closing);
void fadePSXImageRead(s32 closing);
