// The EE's file I/O client on the development host.
#include "platform/ee/ee_fio.h"

#include "platform/console/power.h"
#include "platform/console/storage_internal.h"
#include "platform/iop/iop_file.h"

// The EE asks the console's file service with the file manager's flags.
constexpr bool sameFlag(int ee, int iop) { return ee == iop; }
static_assert(sameFlag(EE_O_RDONLY, IOP_O_RDONLY) && sameFlag(EE_O_WRONLY, IOP_O_WRONLY) &&
              sameFlag(EE_O_RDWR, IOP_O_RDWR) && sameFlag(EE_O_CREAT, IOP_O_CREAT) &&
              sameFlag(EE_O_TRUNC, IOP_O_TRUNC));

s32 eeFioOpen(const char *path, s32 flags)
{
    twk::eeCheckpoint();
    return twk::storageOpenHost(path, flags);
}

s32 eeFioWrite(s32 fd, const void *buffer, s32 size)
{
    twk::eeCheckpoint();
    return twk::storageWrite(fd, buffer, size);
}

s32 eeFioClose(s32 fd)
{
    twk::eeCheckpoint();
    return twk::storageClose(fd);
}
