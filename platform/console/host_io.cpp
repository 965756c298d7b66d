// Host file writes shared by the platform's writers of whole files.
#include "platform/console/host_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

} // namespace twk
