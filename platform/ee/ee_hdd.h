/* Hard disk on the EE side: formatted-disk check, fileXio mount and unmount */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"

extern "C" {

/* The hard disk's device; its partitions are mounted at PFS_MOUNT_POINT. */
#define EE_HDD_DEVICE "hdd0:"
/* The partition a formatted hard disk holds for every program's files. */
#define EE_HDD_COMMON_PARTITION "__common"

enum { EE_HDD_FORMATTED = 0 };
enum { EE_MOUNT_READ_WRITE = 0 };

/* EE_HDD_FORMATTED when a formatted hard disk is present and its stack is
 * loaded; another value otherwise. */
s32 eeHddCheckFormatted(void);
/* Mounts a partition (EE_HDD_DEVICE followed by the partition's name, such as
 * EE_HDD_COMMON_PARTITION) at a mount point (PFS_MOUNT_POINT),
 * with flags EE_MOUNT_READ_WRITE. 0 or a negative error (no such partition,
 * stack not loaded). */
s32 eeFileXioMount(const char *mountPoint, const char *partition, s32 flags);
s32 eeFileXioUmount(const char *mountPoint);

} /* extern "C" */
