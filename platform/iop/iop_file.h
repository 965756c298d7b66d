/* IOP file manager (iomanX): files on the console's devices */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Paths name a device and a file on it: "pfs0:dir/file", "mass0:file",
 * "mass:file", "host:file". A device exists only once its modules are loaded:
 * the file manager itself with iomanX, "pfs0:" while a partition is mounted
 * there, "mass:"/"mass0:" once the USB stack is loaded and a device is
 * plugged in. A path that would leave its device's folder ("..", a link out)
 * fails to open.
 *
 * Every call returns a negative error when it fails: the device or the file
 * does not exist, the descriptor is unknown, the device is full or was
 * removed. iopRead and iopWrite return the number of bytes moved, which may be
 * fewer than asked (end of file, device full).
 *
 * An open file is locked against other holders, in this program or another:
 * an open that may write holds it alone, a read-only open shares it with other
 * readers. An open that meets a conflicting holder answers IOP_ERR_IN_USE and
 * leaves the file as it was (nothing is created or cut).
 *
 * Rename and remove follow the rules of open: both paths of a rename are on
 * one device, no path leaves its device's folder, and only regular files are
 * renamed, removed or replaced (never a card file in a port; a link at a
 * rename's new path is itself replaced, not what it leads to).
 */

enum {
    IOP_ERR_NO_FILE = -2, /* the file does not exist */
    IOP_ERR_IN_USE = -26, /* another holder of the file conflicts with the open */
};

enum {
    IOP_O_RDONLY = 0x0001,
    IOP_O_WRONLY = 0x0002,
    IOP_O_RDWR = 0x0003,
    IOP_O_CREAT = 0x0200,
    IOP_O_TRUNC = 0x0400,
};
enum { IOP_SEEK_SET = 0, IOP_SEEK_CUR = 1, IOP_SEEK_END = 2 };

/* Returns a descriptor of 1 or more, or a negative error. */
s32 iopOpen(const char *path, s32 flags, s32 mode);
s32 iopClose(s32 fd);
s32 iopRead(s32 fd, void *buffer, s32 size);
s32 iopWrite(s32 fd, const void *buffer, s32 size);
s32 iopLseek(s32 fd, s32 offset, s32 whence);
/* Renames a file on its device; a file already at newPath is replaced. */
s32 iopRename(const char *oldPath, const char *newPath);
s32 iopRemove(const char *path);
/* Unmounts a mount point such as "pfs0:"; negative when nothing is mounted. */
s32 iopUmount(const char *mountPoint);

} /* extern "C" */
