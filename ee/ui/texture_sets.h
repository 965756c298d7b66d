/* Per-screen texture sets: which pictures each screen layer uploads into video memory */
#pragma once

#include "common/types.h"

/*
 * The 49 textured pictures do not fit into the video memory that the two
 * display buffers leave free, so each kind of layer has a set of its own. A
 * set rewinds the video-memory allocator to just behind the display buffers
 * and queues the upload of its pictures there, back to back in its order,
 * into the frame being built. A later set in the same frame overwrites the
 * earlier one's pictures, which the layer drawn before it has used by the
 * time its uploads run. The background is in no set. Each returns 1.
 *
 * The device dialogs draw the card menu's selection bar, which their own sets
 * leave alone: their sets end before the place where the card menu's set put
 * the bar.
 */
s32 uploadMainMenuSet(void);
s32 uploadPS2McMenuSet(void);
s32 uploadPSXMcMenuSet(void);
s32 uploadSizeDialogSet(void);
s32 uploadFormatConfirmSet(void);
s32 uploadUnFormatConfirmSet(void);
s32 uploadProgressSet(void);
s32 uploadImageWriteSet(void);
s32 uploadImageReadSet(void);
s32 uploadImageReadConfirmSet(void);
s32 uploadThxSet(void);
