// Test helpers for the host's files: temporary folders, whole-file I/O, polls with a deadline.
#include "tests/support/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace twk::test {

namespace {
constexpr std::chrono::microseconds POLL_PAUSE{200};
} // namespace

TempFolder::TempFolder(const std::string &prefix)
{
    // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable copy. On failure
    // the constructor throws and no folder is kept.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    char *made = ::mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("no temporary folder: " + pattern);
    path_ = made;
}

TempFolder::~TempFolder()
{
    // Errors are swallowed so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

HeldFile::HeldFile(const std::filesystem::path &path)
{
    // The descriptor is opened for writing, because a write lock needs write access, and the file
    // is created if missing. held_ stays false when the open fails or another description already
    // holds the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    held_ = fd_ >= 0 && lockAsAnotherProgram(fd_);
}

bool lockAsAnotherProgram(int fd)
{
    // Value-initialising the lock leaves l_start, l_len and l_pid at zero, which covers the whole
    // file and is what open-file-description locks require.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int lockHeldOn(const std::filesystem::path &path)
{
    // Read access is enough to ask about a lock. Closing this descriptor afterwards does not drop
    // a held open-file-description lock, as it would a classic process lock.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int result = ::fcntl(fd, F_OFD_GETLK, &lock);
    ::close(fd);
    return result == 0 ? lock.l_type : -1;
}

HeldFile::~HeldFile()
{
    // Closing the only descriptor of the description releases its lock.
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<std::uint8_t> readFile(const std::filesystem::path &path)
{
    // An unreadable file leaves the stream failed, so the iterator starts at its end and the
    // vector is empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // The stream's state after flushing reports a failed open or write.
    return bool(out.flush());
}

bool writeText(const std::filesystem::path &path, const std::string &text)
{
    return writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    // done() is asked at least once, even with a zero limit. The steady clock is not moved by
    // changes to the wall clock.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(POLL_PAUSE);
    }
    return true;
}

} // namespace twk::test
