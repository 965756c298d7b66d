/* Video set-up: DMA channels, the PAL screen, the drawing queues and the ROM font */
#include "ee/core/video.h"

#define DMA_FAST_WAIT_MASK (1 << GK_DMA_CHANNEL_GIF)

#define ONESHOT_QUEUE_BYTES 0x100000u
#define PERSISTENT_QUEUE_BYTES 0x40000u
#define Z_BUFFER_OFF 0

GkGlobal *gsGlobal;
GkFont *romFont;

s32 initVideo(Edition edition)
{
    romFont = gkFontInit(GK_FONT_ROM, nullptr);

    gkDmaInitController(GK_DMA_OPTION_DEFAULT, GK_DMA_OPTION_DEFAULT, GK_DMA_OPTION_DEFAULT,
                        GK_DMA_OPTION_DEFAULT, GK_DMA_OPTION_DEFAULT, DMA_FAST_WAIT_MASK);
    gkDmaInitChannel(GK_DMA_CHANNEL_GIF);
    if (edition == EDITION_GUI)
        gkDmaInitChannel(GK_DMA_CHANNEL_VIF1);
    gkDmaInitChannel(GK_DMA_CHANNEL_FROM_SPR);
    gkDmaInitChannel(GK_DMA_CHANNEL_TO_SPR);

    gsGlobal = gkInitGlobal(GK_MODE_PAL, ONESHOT_QUEUE_BYTES, PERSISTENT_QUEUE_BYTES);
    /* The frame buffers are allocated from these settings by gkInitScreen. */
    gsGlobal->zBuffering = Z_BUFFER_OFF;
    gsGlobal->psm = GK_PSM_CT24;
    gsGlobal->primAAEnable = 0;
    gkInitScreen(gsGlobal);

    gkSetQueueMode(gsGlobal, GK_QUEUE_ONESHOT);
    gkSetPrimAlpha(gsGlobal, 1);
    return 1;
}
