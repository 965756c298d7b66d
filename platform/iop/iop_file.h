/* IOP file manager (iomanX): files on the console's devices */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * Paths name a device and a file on it: "pfs0:dir/file", "mass0:file",
 * "mass:file", "host:file". A device exists only once its modules are loaded:
 * the file manager itself with iomanX, "pfs0:" while a partition is mounted
 * there, "mass:"/"mass0:" once the USB stack is loaded and a device is
 * plugged in. A path that would leave its device's folder ("..") fails to
 * open.
 *
 * Every call returns a negative error when it fails: the device or the file
 * does not exist, the descriptor is unknown, the device is full or was
 * removed. iopRead and iopWrite return the number of bytes moved, which may be
 * fewer than asked (end of file, device full).
 *
 * No symbolic link is followed on a device. An open that may write is
 * refused (IOP_ERR_ACCESS) for a file without any write permission bit, whoever
 * runs the program. With IOP_O_CREAT, IOP_O_EXCL makes a new file: the open
 * fails with IOP_ERR_EXISTS when anything is at the name (a file, a link).
 *
 * An open file is locked against other holders, in this program or another:
 * an open that may write holds it alone, a read-only open shares it with other
 * readers. An open that meets a conflicting holder answers IOP_ERR_IN_USE, or
 * IOP_ERR_BUSY when the holder is this program (a file it has open, a card
 * file in one of its ports), and leaves the file as it was (nothing is
 * created or cut).
 *
 * Rename and remove act only on regular files this program holds open for
 * writing (else IOP_ERR_NOT_HELD), on one device, inside its folder. A
 * rename's new path must be free or hold such a file: a free name is taken
 * only while it is free (a file that appears there meanwhile answers
 * IOP_ERR_EXISTS and stays), and a held file there is exchanged with the old
 * path's: newPath then names the renamed file and oldPath the earlier one,
 * still open, for the caller to remove or to put back by a second rename,
 * and the rename answers IOP_RENAME_EXCHANGED (0: newPath was free, and
 * nothing is at oldPath now). A file this program made that is exchanged so
 * takes the earlier file's permission bits and, where the program may set
 * them, its owner and group. Anything else at newPath (a file not held, a
 * link, a folder) answers IOP_ERR_EXISTS and stays. The renamed file's data
 * reach the device before the rename, the folder's entries after it and
 * after a remove.
 */

/* What iopRename answers when it exchanged the file with a held one. */
enum { IOP_RENAME_EXCHANGED = 1 };

/* Errors the file manager answers, by what they mean. */
enum {
    IOP_ERR_NOT_HELD = -1,         /* rename or remove of a file this program does not write */
    IOP_ERR_NO_FILE = -2,          /* the file, or a folder on the way, does not exist */
    IOP_ERR_IO = -5,               /* the device failed */
    IOP_ERR_ACCESS = -13,          /* permission denied, or a read-only file opened to write */
    IOP_ERR_BUSY = -16,            /* held by this program: a file it has open, a card in a port */
    IOP_ERR_EXISTS = -17,          /* something is at the name */
    IOP_ERR_OUTSIDE = -18,         /* the path leads out of its device's folder */
    IOP_ERR_NO_DEVICE = -19,       /* no such device, or it is not there now */
    IOP_ERR_NOT_FOLDER = -20,      /* a name on the way is not a folder */
    IOP_ERR_FOLDER = -21,          /* a folder, not a file */
    IOP_ERR_NOT_FILE = -22,        /* not a regular file (or flags that make no open) */
    IOP_ERR_TOO_MANY_FILES = -24,  /* no descriptor free, the file manager's or the host's */
    IOP_ERR_IN_USE = -26,          /* another program holds the file */
    IOP_ERR_TOO_LARGE = -27,       /* the file would pass the file-size limit */
    IOP_ERR_NO_SPACE = -28,        /* the device is full */
    IOP_ERR_READ_ONLY_DEVICE = -30, /* the device takes no writes */
    IOP_ERR_NAME_TOO_LONG = -36,
    IOP_ERR_LINK = -40,            /* a symbolic link on the way */
    IOP_ERR_STRANDED = -131,       /* a failed rename could not undo a move: the console says
                                      where each file is */
};

enum {
    IOP_O_RDONLY = 0x0001,
    IOP_O_WRONLY = 0x0002,
    IOP_O_RDWR = 0x0003,
    IOP_O_CREAT = 0x0200,
    IOP_O_TRUNC = 0x0400,
    IOP_O_EXCL = 0x0800,
};
enum { IOP_SEEK_SET = 0, IOP_SEEK_CUR = 1, IOP_SEEK_END = 2 };

/* Returns a descriptor of 1 or more, or a negative error. */
s32 iopOpen(const char *path, s32 flags, s32 mode);
s32 iopClose(s32 fd);
s32 iopRead(s32 fd, void *buffer, s32 size);
s32 iopWrite(s32 fd, const void *buffer, s32 size);
s32 iopLseek(s32 fd, s32 offset, s32 whence);
/* Renames a file on its device, or exchanges it with a held file at newPath
 * (see above): 0, IOP_RENAME_EXCHANGED or a negative error. */
s32 iopRename(const char *oldPath, const char *newPath);
s32 iopRemove(const char *path);
/* Unmounts a mount point such as "pfs0:"; negative when nothing is mounted. */
s32 iopUmount(const char *mountPoint);

} /* extern "C" */
