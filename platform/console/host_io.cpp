// Host files the console writes or opens for its programs.
#include "platform/console/host_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/console/cards_internal.h"

namespace twk {

bool writeWholeBuffer(int fd, const void *bytes, std::size_t size)
{
    const auto *next = static_cast<const std::uint8_t *>(bytes);
    while (size > 0) {
        ssize_t written = ::write(fd, next, size);
        // A signal that interrupts the write before any byte goes out is retried, so the whole
        // buffer is still written.
        if (written < 0 && errno == EINTR)
            continue;
        // A write that takes zero bytes would otherwise loop for ever; ENOSPC gives the false
        // result an errno to report.
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return false;
        // On a short write, the rest of the buffer is written from where this one stopped.
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

int lockHostFile(int fd, bool alone)
{
    struct flock lock {};
    lock.l_type = static_cast<short>(alone ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, as it grows too
    int result;
    do
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return 0;
    // fcntl may report a conflicting lock as EACCES or as EAGAIN; both become -EAGAIN, so callers
    // test one value.
    return errno == EACCES ? -EAGAIN : -errno;
}

int holdHostFile(int fd, bool alone, const char *cardUse, std::string *reason)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *reason = std::strerror(errno);
        return -EIO;
    }
    if (S_ISDIR(info.st_mode)) {
        *reason = "a folder, not a file";
        return -EISDIR;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = "not a regular file";
        return -EINVAL;
    }
    // The device and inode identify the file whatever path opened it, so a card file reached by
    // another name or link is still refused.
    int port = cardPortOfFile(info.st_dev, info.st_ino);
    if (port >= 0) {
        *reason = "the card file in port " + std::to_string(port) + cardUse;
        return -EBUSY;
    }
    int locked = lockHostFile(fd, alone);
    if (locked == 0)
        return 0;
    // A conflicting holder becomes -ETXTBSY, the result the header names for a file another
    // program has.
    if (locked == -EAGAIN) {
        *reason = "in use by another program";
        return -ETXTBSY;
    }
    *reason = std::string("cannot lock: ") + std::strerror(-locked);
    return locked;
}

} // namespace twk
