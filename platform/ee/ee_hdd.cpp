// Hard disk on the EE side: the formatted-disk check, the fileXio mount and unmount of "pfs0:".
#include "platform/ee/ee_hdd.h"

#include "platform/console/storage_internal.h"
#include "platform/ee/ee_boot.h"

s32 eeHddCheckFormatted(void)
{
    twk::ensureConsole();
    return twk::storageHddCheckFormatted();
}

s32 eeFileXioMount(const char *mountPoint, const char *partition, s32 flags)
{
    twk::ensureConsole();
    return twk::storageMount(mountPoint, partition, flags);
}

s32 eeFileXioUmount(const char *mountPoint)
{
    twk::ensureConsole();
    return twk::storageUmount(mountPoint, true);
}
