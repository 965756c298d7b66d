// Test helpers for the host's files: temporary folders and polls with a deadline.
#include "tests/support/files.h"

#include <stdlib.h>

#include <stdexcept>
#include <thread>

namespace twk::test {

namespace {
constexpr std::chrono::microseconds POLL_PAUSE{200};
} // namespace

TempFolder::TempFolder(const std::string &prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    char *made = ::mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("no temporary folder: " + pattern);
    path_ = made;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(POLL_PAUSE);
    }
    return true;
}

} // namespace twk::test
