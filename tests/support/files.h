// Test helpers for the host's files: temporary folders, whole-file I/O, polls with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace twk::test {

// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp),
// removed with its contents at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string &prefix = "twk-test");
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> readFile(const std::filesystem::path &path);
std::string readText(const std::filesystem::path &path);
// Replaces the file with the bytes (or the text); false when it cannot be written.
bool writeFile(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);
bool writeText(const std::filesystem::path &path, const std::string &text);

// Locks an open host file as another program that writes it does (an
// exclusive open-file-description lock, without waiting): true when taken.
bool lockAsAnotherProgram(int fd);
// The lock another descriptor of the file would meet: F_UNLCK when none,
// F_RDLCK or F_WRLCK when one is held (asked as a writer would).
int lockHeldOn(const std::filesystem::path &path);

// A file held locked as another program that writes it holds it
// (lockAsAnotherProgram), until the end of the holder's life. held() is false when the
// file could not be opened or locked.
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path &path);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// How long a test waits for what should happen at once before it fails.
constexpr std::chrono::seconds POLL_LIMIT{60};

// Calls done() until it answers true (true) or limit has passed (false), with a
// short pause between calls: a poll that fails the test instead of hanging it.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = POLL_LIMIT);

} // namespace twk::test
