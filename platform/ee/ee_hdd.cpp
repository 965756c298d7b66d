// Hard disk on the EE side: the formatted-disk check, the fileXio mount and unmount of "pfs0:".
#include "platform/ee/ee_hdd.h"

#include "platform/console/storage_internal.h"
#include "platform/console/power.h"

s32 eeHddCheckFormatted(void)
{
    twk::eeCheckpoint();
    return twk::storageHddCheckFormatted();
}

s32 eeFileXioMount(const char *mountPoint, const char *partition, s32 flags)
{
    twk::eeCheckpoint();
    return twk::storageMount(mountPoint, partition, flags);
}

s32 eeFileXioUmount(const char *mountPoint)
{
    twk::eeCheckpoint();
    return twk::storageUmount(mountPoint, true);
}
