// Host files the console writes or opens for its programs.
#include "platform/console/host_io.h"

#include <sys/file.h>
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
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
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
    int port = cardPortOfFile(info.st_dev, info.st_ino);
    if (port >= 0) {
        *reason = "the card file in port " + std::to_string(port) + cardUse;
        return -EBUSY;
    }
    if (::flock(fd, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return 0;
    int error = errno;
    if (error == EWOULDBLOCK) {
        *reason = "in use by another program";
        return -ETXTBSY;
    }
    *reason = std::string("cannot lock: ") + std::strerror(error);
    return -error;
}

} // namespace twk
