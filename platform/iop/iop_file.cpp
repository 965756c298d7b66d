// IOP file manager (iomanX): the storage devices behind open, read, write, seek, rename, remove and unmount.
#include "platform/iop/iop_file.h"

#include "platform/console/storage_internal.h"

s32 iopOpen(const char *path, s32 flags, s32 mode) { return twk::storageOpen(path, flags, mode); }
s32 iopClose(s32 fd) { return twk::storageClose(fd); }
s32 iopRead(s32 fd, void *buffer, s32 size) { return twk::storageRead(fd, buffer, size); }
s32 iopWrite(s32 fd, const void *buffer, s32 size) { return twk::storageWrite(fd, buffer, size); }
s32 iopLseek(s32 fd, s32 offset, s32 whence) { return twk::storageLseek(fd, offset, whence); }
s32 iopRename(const char *oldPath, const char *newPath) { return twk::storageRename(oldPath, newPath); }
s32 iopRemove(const char *path) { return twk::storageRemove(path); }
s32 iopUmount(const char *mountPoint) { return twk::storageUmount(mountPoint, false); }
