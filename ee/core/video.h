/* Video set-up: the graphics kit's screen and the console ROM font */
#pragma once

#include "common/types.h"
#include "platform/ee/ee_graphics.h"

/* The two EE programs differ in one DMA channel of their video set-up: the
 * command-line edition draws no textures and leaves VIF1 alone. */
enum Edition {
    EDITION_GUI = 0,
    EDITION_CMD = 1,
};

extern GkGlobal *gsGlobal;
extern GkFont *romFont;

/* Sets up the PAL 640x512 double-buffered screen (24-bit frame buffers, no Z
 * buffer, one-shot queue, alpha blending) and creates the ROM font, which is
 * uploaded by the screens that print text. Always 1. */
s32 initVideo(Edition edition);
