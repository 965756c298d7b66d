/* An operation's files: a restore's image, a make-image's files under pending names */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"

extern "C" {

#define OP_MAX_FILES 2

/* A make-image writes each of its files as a new file under a pending name
 * in the file's folder, and puts it in place (renames it to its own path)
 * only once the operation has succeeded; a failed one removes them, leaving
 * any earlier file of that name as it was. A pending name has a reserved
 * form: this prefix, a number (the first free one from 0) and the suffix.
 * The file is created exclusively, so it is never a file or link that was
 * there (a user's, or one a stopped program left behind), and a make-image
 * whose own path has the reserved form is refused, so no make-image's
 * pending file is another's image. */
#define PENDING_NAME_PREFIX "tarnwick-pending-"
#define PENDING_NAME_SUFFIX ".part"
#define PENDING_NAME_TRIES 1000u
#define PENDING_NUMBER_DIGITS 3 /* of PENDING_NAME_TRIES - 1 */
/* A request path's folder and the longest pending name: longer than the
 * request's field. */
#define PENDING_PATH_SIZE                                                               \
    (CARD_PATH_SIZE + sizeof(PENDING_NAME_PREFIX) - 1 + PENDING_NUMBER_DIGITS +        \
     sizeof(PENDING_NAME_SUFFIX) - 1)

/* What a file manager's error means, in words for the engine's lines (one
 * it has no words for: "error -N"). */
const char *fileErrorText(s32 error);

/* Opens a restore's image (flags: how), refusing it with a line that says
 * why. Returns 1 with *fd set, or 0 with *fd -1. */
s32 openFileToRead(const char *opName, const char *path, s32 flags, s32 *fd);

/* Opens a make-image's count files (paths ending within their fields, the
 * image first): holds the earlier file at each path, then makes each new
 * file under the first free pending name of its folder. A path of the
 * pending names' form, an earlier file that may not be replaced (held by
 * another program, no write permission, a link...) or no free pending name
 * refuses the operation with a line that says why: every file that existed
 * is left as it was and the new files made are removed. Returns 1 with
 * fds[i] the new files' descriptors, or 0. */
s32 openPendingFiles(const char *opName, const char *const paths[], u32 count,
                     s32 fds[OP_MAX_FILES]);

/* Ends the open make-image's files, if any, while they are still held:
 * keep puts them in place, the image first, and when one cannot be, puts
 * back those already placed so that the earlier files stay together. What
 * is left at the pending names is removed and every file closed. Returns 0
 * when files to keep could not be put in place, else 1. */
s32 endPendingFiles(s32 keep);

/* Whether fd is one of the open make-image's new files (endPendingFiles
 * closes those). */
s32 isPendingFd(s32 fd);

} /* extern "C" */
