/* An operation's files: a restore's image read as it is; a make-image's written under pending names, put in place at its end */
#include "iop/op_files.h"

#include <cstdio>
#include <cstring>

#include "platform/iop/iop_console.h"
#include "platform/iop/iop_file.h"

/*
 * A make-image never writes over the files it replaces while it works: each
 * of its files is made new under a pending name in its folder and renamed to
 * its own path only when the operation has succeeded, the image first. The
 * earlier files at those paths are held (opened to write, so locked against
 * every other holder) from the first check to their replacement, so that no
 * other program takes one over in between, and a rename over a held file
 * exchanges the two: when the info file cannot be put in place, the earlier
 * image is put back and the earlier pair stays together. Every line says
 * what went wrong and, when files could not be put back, what is where.
 */

/* New files: created exclusively, never a file or link already there. */
#define OPEN_PENDING (IOP_O_WRONLY | IOP_O_CREAT | IOP_O_EXCL)
/* Renames tried when files keep appearing at a make-image's name. */
#define PLACE_ATTEMPTS 3

/* Words for the file manager's errors, in the engine's lines. */
struct FileErrorWords {
    s32 error;
    const char *words;
};

static const FileErrorWords fileErrorWords[] = {
    {IOP_ERR_NOT_HELD, "not a file this program writes"},
    {IOP_ERR_NO_FILE, "no such file or folder"},
    {IOP_ERR_IO, "the device failed (input/output error)"},
    {IOP_ERR_ACCESS, "permission denied"},
    {IOP_ERR_BUSY, "in use in this program"},
    {IOP_ERR_EXISTS, "another file is at its name"},
    {IOP_ERR_OUTSIDE, "the path leads out of its device's folder"},
    {IOP_ERR_NO_DEVICE, "no such device"},
    {IOP_ERR_NOT_FOLDER, "a name on the way is not a folder"},
    {IOP_ERR_FOLDER, "a folder, not a file"},
    {IOP_ERR_NOT_FILE, "not a regular file"},
    {IOP_ERR_TOO_MANY_FILES, "too many open files"},
    {IOP_ERR_IN_USE, "in use by another program"},
    {IOP_ERR_NO_SPACE, "the device is full"},
    {IOP_ERR_TOO_LARGE, "the file would pass the file-size limit (ulimit -f)"},
    {IOP_ERR_READ_ONLY_DEVICE, "the device is read-only"},
    {IOP_ERR_NAME_TOO_LONG, "a name is too long"},
    {IOP_ERR_LINK, "a symbolic link (links are not followed)"},
    {IOP_ERR_STRANDED, "a move could not be undone (the console's line above says where each "
                       "file is)"},
};

/* "error -N": room for any s32. */
#define ERROR_NUMBER_SIZE sizeof("error -2147483648")

const char *fileErrorText(s32 error)
{
    for (const FileErrorWords &each : fileErrorWords)
        if (each.error == error)
            return each.words;
    static char number[ERROR_NUMBER_SIZE];
    snprintf(number, sizeof number, "error %d", (int)error);
    return number;
}

/* Prints "IOP: <name><before><path><after>: <what the error means>". */
static void printFileLine(const char *name, const char *before, const char *path,
                          const char *after, s32 error)
{
    iopPrintf("IOP: %s%s%s%s: %s\n", name, before, path, after, fileErrorText(error));
}

/* Says why the file a request names cannot be used, from the file manager's
 * answer to an open; the file manager's own line before it says more. */
static void refuseFile(const char *opName, const char *path, s32 error)
{
    if (error == IOP_ERR_IN_USE)
        iopPrintf("IOP: %s refused: %s is in use by another program\n", opName, path);
    else if (error == IOP_ERR_BUSY)
        iopPrintf("IOP: %s refused: %s is in use in this program\n", opName, path);
    else
        printFileLine(opName, " refused: ", path, " cannot be opened", error);
}

/* Where a path's file name begins: after its last '/', or after the device. */
static const char *fileNameOf(const char *path)
{
    const char *name = strrchr(path, '/');
    if (!name)
        name = strchr(path, ':');
    return name ? name + 1 : path;
}

/* Whether a path's file name has the pending files' reserved form (any case:
 * a device may not tell cases apart). */
static s32 hasPendingForm(const char *path)
{
    const char *name = fileNameOf(path);
    for (u32 i = 0; i < sizeof(PENDING_NAME_PREFIX) - 1; i++) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != PENDING_NAME_PREFIX[i])
            return 0;
    }
    return 1;
}

/* The pending path number `number` of a path that ends within its field: the
 * reserved form in the path's folder. */
static void pendingPathOf(const char *path, u32 number, char pending[PENDING_PATH_SIZE])
{
    size_t folder = (size_t)(fileNameOf(path) - path);
    char *at = pending;
    memcpy(at, path, folder);
    at += folder;
    memcpy(at, PENDING_NAME_PREFIX, sizeof(PENDING_NAME_PREFIX) - 1);
    at += sizeof(PENDING_NAME_PREFIX) - 1;
    char digits[PENDING_NUMBER_DIGITS];
    u32 count = 0;
    do {
        digits[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0 && count < PENDING_NUMBER_DIGITS);
    while (count > 0)
        *at++ = digits[--count];
    memcpy(at, PENDING_NAME_SUFFIX, sizeof(PENDING_NAME_SUFFIX));
}

static constexpr u32 digitsOf(u32 number) { return number < 10 ? 1 : 1 + digitsOf(number / 10); }
static_assert(digitsOf(PENDING_NAME_TRIES - 1) == PENDING_NUMBER_DIGITS, "the largest number fits");

/* Where a make-image's file stands. */
enum PendingState {
    PENDING_UNPLACED, /* the new file is at pendingPath */
    PENDING_PLACED,   /* the new file is at path, the earlier one (if any) at pendingPath */
    PENDING_STUCK,    /* placed, and could not be put back: everything stays */
    PENDING_GONE,     /* the new file was removed from path: nothing at pendingPath */
};

/* A make-image's files: each one's own path, its pending path, the pending
 * file's descriptor and the earlier file at its path, held from the first
 * check to its replacement, so that nobody else takes it (a card into a port,
 * another make-image) in between. One operation runs at a time. */
struct PendingFile {
    char path[CARD_PATH_SIZE];
    char pendingPath[PENDING_PATH_SIZE];
    s32 fd;        /* the new file; -1 until made */
    s32 earlierFd; /* the earlier file at path; -1: none */
    s32 earlierLeft; /* the earlier file left path (renamed or removed) meanwhile */
    PendingState state;
};
static PendingFile pendingFiles[OP_MAX_FILES];
static u32 pendingCount;
static const char *pendingOwner; /* the operation's name, in messages */

/* Tries to put one file in place. A file that appeared at its name while the
 * image was made is held and replaced as an earlier file would be, unless it
 * may not be (another program holds it, no write permission...). An earlier
 * file that someone renamed or removed meanwhile is no longer at its name,
 * so the rename took a free name: nothing is left to remove or put back. */
static s32 putInPlace(PendingFile *file)
{
    s32 appeared = 0;
    for (u32 attempt = 0; attempt < PLACE_ATTEMPTS; attempt++) {
        s32 result = iopRename(file->pendingPath, file->path);
        if (result >= 0) {
            file->state = PENDING_PLACED;
            if (result != IOP_RENAME_EXCHANGED && file->earlierFd > 0) {
                iopClose(file->earlierFd);
                file->earlierFd = -1;
                file->earlierLeft = 1;
            } else if (appeared) {
                iopPrintf("IOP: %s: %s appeared while the image was made and is replaced\n",
                          pendingOwner, file->path);
            }
            return 1;
        }
        if (result != IOP_ERR_EXISTS || file->earlierFd > 0) {
            printFileLine(pendingOwner, " failed: ", file->path, " cannot be put in place", result);
            return 0;
        }
        s32 held = iopOpen(file->path, IOP_O_WRONLY, 0);
        if (held == IOP_ERR_NO_FILE)
            continue;
        if (held <= 0) {
            printFileLine(pendingOwner, " failed: ", file->path,
                          " appeared while the image was made and is not replaced", held);
            return 0;
        }
        file->earlierFd = held;
        appeared = 1;
    }
    printFileLine(pendingOwner, " failed: ", file->path, " cannot be put in place",
                  IOP_ERR_EXISTS);
    return 0;
}

/* Puts a placed file's earlier one back at its name (the new one then at the
 * pending name), or removes the new one where there was none; says what is
 * where when it cannot. */
static void putBack(PendingFile *file)
{
    s32 result = file->earlierFd > 0 ? iopRename(file->pendingPath, file->path)
                                     : iopRemove(file->path);
    if (result >= 0) {
        file->state = file->earlierFd > 0 ? PENDING_UNPLACED : PENDING_GONE;
        if (file->earlierLeft)
            iopPrintf("IOP: %s: the new %s is removed: its earlier file was renamed or removed "
                      "while the image was made\n",
                      pendingOwner, file->path);
        else
            iopPrintf("IOP: %s: %s is back as it was before\n", pendingOwner, file->path);
        return;
    }
    file->state = PENDING_STUCK;
    if (result == IOP_ERR_STRANDED)
        printFileLine(pendingOwner, ": ", file->path, " could not be put back", result);
    else if (file->earlierFd > 0)
        iopPrintf("IOP: %s: %s could not be put back: it holds the new file, the earlier one is "
                  "%s\n",
                  pendingOwner, file->path, file->pendingPath);
    else
        iopPrintf("IOP: %s: %s could not be removed: it holds the new file, which had no "
                  "earlier one\n",
                  pendingOwner, file->path);
}

/* Ends a make-image's files while they are still held, so that no other
 * program takes one over in between, then closes them: keep puts them in
 * place, the image first; when one cannot be, those already placed are put
 * back, so that the earlier files stay together, and 0 is returned. What is
 * left at the pending names (the new files not kept, the earlier ones
 * replaced) is removed. */
s32 endPendingFiles(s32 keep)
{
    s32 placed = 1;
    if (keep) {
        u32 i = 0;
        while (i < pendingCount && putInPlace(&pendingFiles[i]))
            i++;
        placed = i == pendingCount;
        while (!placed && i-- > 0)
            putBack(&pendingFiles[i]);
    }
    for (u32 i = pendingCount; i-- > 0;) {
        PendingFile *file = &pendingFiles[i];
        s32 leftOver = (file->state == PENDING_UNPLACED && file->fd > 0) ||
                       (file->state == PENDING_PLACED && file->earlierFd > 0);
        /* Nothing there (someone took it away) is nothing left over. */
        s32 removed = leftOver ? iopRemove(file->pendingPath) : 0;
        if (removed < 0 && removed != IOP_ERR_NO_FILE)
            iopPrintf("IOP: %s: the %s %s could not be removed: it stays as %s\n", pendingOwner,
                      file->state == PENDING_PLACED ? "earlier" : "unfinished new", file->path,
                      file->pendingPath);
        if (file->fd > 0)
            iopClose(file->fd);
        if (file->earlierFd > 0)
            iopClose(file->earlierFd);
    }
    pendingCount = 0;
    return placed;
}

s32 isPendingFd(s32 fd)
{
    for (u32 i = 0; i < pendingCount; i++)
        if (pendingFiles[i].fd == fd)
            return 1;
    return 0;
}

/* Holds the earlier file at a make-image's path, when there is one: a file
 * the file manager would open to write (a regular file inside its device,
 * no link, with write permission, no card in a port, held by no other
 * program). */
static s32 holdEarlier(const char *opName, PendingFile *file)
{
    s32 fd = iopOpen(file->path, IOP_O_WRONLY, 0);
    if (fd == IOP_ERR_NO_FILE)
        return 1;
    if (fd <= 0) {
        refuseFile(opName, file->path, fd);
        return 0;
    }
    file->earlierFd = fd;
    return 1;
}

/* Makes a make-image's new file under the first free pending name of its
 * folder: created exclusively, so never a file or link that was there (one
 * a stopped program left behind included). */
static s32 makePending(const char *opName, PendingFile *file)
{
    s32 fd = IOP_ERR_EXISTS;
    for (u32 number = 0; number < PENDING_NAME_TRIES && fd == IOP_ERR_EXISTS; number++) {
        pendingPathOf(file->path, number, file->pendingPath);
        fd = iopOpen(file->pendingPath, OPEN_PENDING, 0);
    }
    if (fd == IOP_ERR_EXISTS) {
        iopPrintf("IOP: %s refused: no pending name is free beside %s (%s0%s to %u%s are all "
                  "taken)\n",
                  opName, file->path, PENDING_NAME_PREFIX, PENDING_NAME_SUFFIX,
                  PENDING_NAME_TRIES - 1, PENDING_NAME_SUFFIX);
        return 0;
    }
    if (fd <= 0) {
        printFileLine(opName, " refused: the new file for ", file->path,
                      " cannot be made in its folder", fd);
        return 0;
    }
    file->fd = fd;
    return 1;
}

s32 openFileToRead(const char *opName, const char *path, s32 flags, s32 *fd)
{
    *fd = iopOpen(path, flags, 0);
    if (*fd > 0)
        return 1;
    refuseFile(opName, path, *fd);
    *fd = -1;
    return 0;
}

s32 openPendingFiles(const char *opName, const char *const paths[], u32 count,
                     s32 fds[OP_MAX_FILES])
{
    for (u32 i = 0; i < count; i++) {
        if (hasPendingForm(paths[i])) {
            iopPrintf("IOP: %s refused: %s has the form of a pending file's name (%s...)\n",
                      opName, paths[i], PENDING_NAME_PREFIX);
            return 0;
        }
    }
    pendingOwner = opName;
    pendingCount = 0;
    for (u32 i = 0; i < count; i++) {
        PendingFile *file = &pendingFiles[pendingCount++];
        memcpy(file->path, paths[i], strlen(paths[i]) + 1);
        file->pendingPath[0] = '\0';
        file->fd = -1;
        file->earlierFd = -1;
        file->earlierLeft = 0;
        file->state = PENDING_UNPLACED;
    }
    s32 opened = 1;
    for (u32 i = 0; i < pendingCount && opened; i++)
        opened = holdEarlier(opName, &pendingFiles[i]);
    for (u32 i = 0; i < pendingCount && opened; i++)
        opened = makePending(opName, &pendingFiles[i]);
    if (!opened) {
        endPendingFiles(0);
        return 0;
    }
    for (u32 i = 0; i < pendingCount; i++)
        fds[i] = pendingFiles[i].fd;
    return 1;
}
