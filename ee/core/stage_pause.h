/* The pause between start-up stages and module loads, counted */
#pragma once

#include "common/types.h"

/* Pauses run since the program started (each stagePause adds one). */
extern u32 stagePauseCount;

/* The pause between stages: an empty loop of 1,048,577 passes. */
void stagePause(void);
