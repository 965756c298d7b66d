/* The pad library on the EE */
#pragma once

#include "common/types.h"

/* Forgets the library's client state. */
s32 eePadReset(void);
/* Binds the library to the pad servers of XPADMAN; 1 on success. */
s32 eePadInit(s32 mode);
