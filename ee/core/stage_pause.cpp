/* The pause between start-up stages: an empty loop the compiler keeps, and its count */
#include "ee/core/stage_pause.h"

#define STAGE_PAUSE_FROM 0xfffff
#define STAGE_PAUSE_DOWN_TO (-2)

u32 stagePauseCount;

void stagePause(void)
{
    volatile s32 i = STAGE_PAUSE_FROM;
    while (i > STAGE_PAUSE_DOWN_TO)
        i = i - 1;
    stagePauseCount++;
}
