/* Hard disk on the EE side: formatted-disk check, fileXio mount and unmount */
#pragma once

#include "common/types.h"

extern "C" {

/* 0 when a formatted hard disk is present and its stack is loaded; nonzero
 * otherwise. */
s32 eeHddCheckFormatted(void);
/* Mounts a partition ("hdd0:__common") at a mount point ("pfs0:"). 0 or a
 * negative error (no such partition, stack not loaded). */
s32 eeFileXioMount(const char *mountPoint, const char *partition, s32 flags);
s32 eeFileXioUmount(const char *mountPoint);

} /* extern "C" */
