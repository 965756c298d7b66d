// Storage services behind the IOP file manager (iop_file.cpp) and the EE's hard-disk calls.
//
// Results follow the file manager's contract (platform/iop/iop_file.h): a
// descriptor of 1 or more, a byte count, or a negative errno value.
#pragma once

#include "common/types.h"

namespace twk {

s32 storageOpen(const char *path, s32 flags, s32 mode);
// The EE's host file client: "host:" paths only, served by the console's own
// file service whatever the IOP has loaded.
s32 storageOpenHost(const char *path, s32 flags);
s32 storageClose(s32 fd);
s32 storageRead(s32 fd, void *buffer, s32 size);
s32 storageWrite(s32 fd, const void *buffer, s32 size);
s32 storageLseek(s32 fd, s32 offset, s32 whence);
s32 storageRename(const char *oldPath, const char *newPath);
s32 storageRemove(const char *path);
// Drops the mount at a mount point; fromFileXio: asked by the EE's fileXio
// client, otherwise by the IOP's file manager.
s32 storageUmount(const char *mountPoint, bool fromFileXio);
s32 storageMount(const char *mountPoint, const char *partition, s32 flags);
s32 storageHddCheckFormatted();

} // namespace twk
