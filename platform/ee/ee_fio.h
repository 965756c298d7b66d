/* The EE's file I/O client: files on the development host ("host:") */
#pragma once

#include "common/types.h"

/*
 * Paths are "host:" followed by a path beneath the TARNWICK_HOST folder; no
 * other device is served here. Folders are never created: a file in a
 * missing folder cannot be opened.
 */
enum {
    EE_O_RDONLY = 0x0001,
    EE_O_WRONLY = 0x0002,
    EE_O_RDWR = 0x0003,
    EE_O_CREAT = 0x0200,
    EE_O_TRUNC = 0x0400,
};

#ifdef __cplusplus
extern "C" {
#endif

/* A descriptor (1 or more) or a negative error. */
s32 eeFioOpen(const char *path, s32 flags);
/* Bytes written or a negative error. */
s32 eeFioWrite(s32 fd, const void *buffer, s32 size);
s32 eeFioClose(s32 fd);

#ifdef __cplusplus
}
#endif
