// Test helpers for other programs: one started with its own environment and output files, waited for with a deadline, or held at its calls on a file; the pad script tarnwick reads and the console lines it writes.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tests/support/files.h"

extern char **environ;

namespace twk::test {

namespace {

constexpr mode_t OUTPUT_MODE = 0644;
constexpr int OUTPUT_FLAGS = O_WRONLY | O_CREAT | O_TRUNC;

std::vector<std::string> environmentOf(const Process &process)
{
    std::vector<std::string> entries;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool withheld = process.environment.count(entry.substr(0, entry.find('='))) > 0;
        for (const std::string &beginning : process.withheld)
            withheld = withheld || entry.rfind(beginning, 0) == 0;
        if (!withheld)
            entries.push_back(entry);
    }
    for (const auto &[name, value] : process.environment)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> list;
    for (std::string &s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

int exitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int installAnswerFilter(const NewerCallAnswer &newerCalls, int syncAnswer);

} // namespace

pid_t startProcess(const Process &process)
{
    if (process.newerCalls || process.syncAnswer != 0) {
        // The filter goes on a thread of its own, which the program inherits
        // it from; the test's threads stay free of it.
        Process unfiltered = process;
        unfiltered.newerCalls = nullptr;
        unfiltered.syncAnswer = 0;
        const NewerCallAnswer &newerCalls =
            process.newerCalls ? *process.newerCalls : NEWER_CALL_ANSWERS[0];
        pid_t pid = -1;
        std::thread([&] {
            if (installAnswerFilter(newerCalls, process.syncAnswer) != 0)
                ADD_FAILURE() << "no seccomp filter for the program: " << std::strerror(errno);
            else
                pid = startProcess(unfiltered);
        }).join();
        return pid;
    }
    if (process.arguments.empty()) {
        ADD_FAILURE() << "no program to start";
        return -1;
    }
    std::vector<std::string> arguments = process.arguments;
    std::vector<std::string> environment = environmentOf(process);
    std::vector<char *> argv = pointers(arguments), envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (process.outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, process.outFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, process.out.c_str(), OUTPUT_FLAGS,
                                         OUTPUT_MODE);
    if (process.err.empty())
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, process.err.c_str(), OUTPUT_FLAGS,
                                         OUTPUT_MODE);
    for (int fd : process.closed)
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        ADD_FAILURE() << "cannot start " << arguments[0] << ": " << std::strerror(failed);
        return -1;
    }
    return pid;
}

int waitForProcess(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return NO_EXIT;
    return exitCode(status);
}

int waitForProcess(pid_t pid, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return NO_EXIT;
    int status = 0;
    if (pollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return exitCode(status);
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return NO_EXIT;
}

int stopProcess(pid_t pid)
{
    if (pid <= 0)
        return NO_EXIT;
    ::kill(pid, SIGTERM);
    return waitForProcess(pid);
}

int runProcess(const Process &process)
{
    return waitForProcess(startProcess(process));
}

namespace {

// The step with SCRIPT_EXPECT_LIMIT after its last word (before a comment)
// when it is an expect whose last word is not already a limit.
std::string withExpectLimit(const std::string &step)
{
    std::vector<std::pair<std::size_t, std::size_t>> words; // start, end
    for (std::size_t at = step.find_first_not_of(" \t"); at != std::string::npos;
         at = step.find_first_not_of(" \t", at)) {
        std::size_t end = std::min(step.find_first_of(" \t", at), step.size());
        if (step[at] == '#')
            break;
        words.emplace_back(at, end);
        at = end;
    }
    if (words.size() < 2 ||
        step.compare(words[0].first, words[0].second - words[0].first, "expect") != 0)
        return step;
    const auto [lastStart, lastEnd] = words.back();
    const std::string last = step.substr(lastStart, lastEnd - lastStart);
    if (last.find_first_not_of("0123456789") == std::string::npos)
        return step;
    std::string limited = step;
    limited.insert(lastEnd, std::string(" ").append(std::to_string(SCRIPT_EXPECT_LIMIT)));
    return limited;
}

} // namespace

bool writePadScript(const std::filesystem::path &path, const std::vector<std::string> &steps)
{
    std::string text;
    for (const std::string &step : steps)
        text += withExpectLimit(step) + "\n";
    return writeText(path, text + "quit\n");
}

std::vector<std::string> eeLines(const std::string &output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.rfind("IOP: ", 0) != 0 && line.rfind("twkIOP: ", 0) != 0 &&
            line.rfind("console: ", 0) != 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// ---- FileHold ---------------------------------------------------------------------

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t THIS_ARCH = 0; // no call is shown: nothing is ever held
#endif

// The name after the last '/'.
std::string baseName(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Installs a seccomp filter on the calling thread: calls of another
// architecture go through, and `byCall` judges the others, the call's number
// loaded. seccomp's answer (with SECCOMP_FILTER_FLAG_NEW_LISTENER, the
// listener), or -1 with errno set.
int installCallFilter(std::initializer_list<sock_filter> byCall, unsigned flags)
{
    if (THIS_ARCH == 0) {
        errno = ENOSYS;
        return -1;
    }
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    filter.insert(filter.end(), byCall);
    sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}

// A filter that shows the listener the two calls held (openat2 and read, or
// fsync and fdatasync), and lets every other call through; installed on the
// calling thread only.
int installListener(HeldCalls calls = HeldCalls::OpenAndRead)
{
    const bool syncs = calls == HeldCalls::Sync;
    const std::uint32_t first = syncs ? __NR_fsync : __NR_openat2;
    const std::uint32_t second = syncs ? __NR_fdatasync : __NR_read;
    return installCallFilter(
        {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, first, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, second, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        },
        SECCOMP_FILTER_FLAG_NEW_LISTENER);
}

// A filter that answers openat2, and renameat2 with flags, as a host that does
// not offer them answers, and every fdatasync with syncAnswer (0: each call
// is made), and lets every other call through (a plain renameat too, which
// the C library may make as renameat2 without flags); installed on the
// calling thread only. 0, or -1 with errno set.
int installAnswerFilter(const NewerCallAnswer &newerCalls, int syncAnswer)
{
    auto action = [](int error) {
        return error == 0 ? SECCOMP_RET_ALLOW
                          : SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
    };
    // The flags are renameat2's fifth argument; its low word holds them (both
    // architectures are little-endian).
    constexpr std::uint32_t RENAME_FLAGS = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);
    return installCallFilter(
        {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, action(newerCalls.openat2)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, action(syncAnswer)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, RENAME_FLAGS),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, action(newerCalls.renameat2)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        },
        0);
}

// What the probe finds missing for a FileHold; empty when nothing is.
std::string probeFileHold()
{
    if (THIS_ARCH == 0)
        return "the file hold has no seccomp filter for this architecture";
    std::uint32_t action = SECCOMP_RET_USER_NOTIF;
    if (syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
        return std::string("the kernel offers no seccomp user notification: ") +
               std::strerror(errno);
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const long fd = syscall(__NR_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd < 0)
        return std::string("the kernel offers no openat2: ") + std::strerror(errno);
    close(static_cast<int>(fd));
    // The filter itself, on a thread of its own that then ends with it.
    std::string refused;
    std::thread([&] {
        const int listener = installListener();
        if (listener < 0)
            refused = std::string("a seccomp listener is refused here: ") + std::strerror(errno);
        else
            close(listener);
    }).join();
    return refused;
}

} // namespace

const std::string &answerFilterUnavailable()
{
    static const std::string why = [] {
        if (THIS_ARCH == 0)
            return std::string("the filter has no seccomp program for this architecture");
        std::string refused;
        std::thread([&] {
            if (installAnswerFilter(NEWER_CALL_ANSWERS[0], 0) != 0)
                refused = std::string("a seccomp filter is refused here: ") + std::strerror(errno);
        }).join();
        return refused;
    }();
    return why;
}

const std::string &fileHoldUnavailable()
{
    static const std::string why = probeFileHold();
    return why;
}

FileHold::FileHold(std::string fileName, HeldCalls calls)
    : fileName_(std::move(fileName)), calls_(calls)
{
}

FileHold::~FileHold()
{
    release();
    if (watcher_.joinable()) {
        char stop = 0;
        if (write(stopFds_[1], &stop, 1) != 1)
            ADD_FAILURE() << "the hold's watcher cannot be stopped";
        watcher_.join();
    }
    for (int fd : {listener_, stopFds_[0], stopFds_[1]})
        if (fd >= 0)
            close(fd);
}

pid_t FileHold::start(const Process &process)
{
    if (pipe2(stopFds_, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the hold: " << std::strerror(errno);
        return -1;
    }
    // The filter goes on a thread of its own, which the program inherits it
    // from; the test's threads stay free of it.
    pid_t pid = -1;
    std::string error;
    std::thread([&] {
        // The thread's first allocation, before the filter: glibc's malloc
        // may read a system file for it (the processors' count, when it
        // makes an arena), a read the filter would hold with no watcher yet.
        void *volatile first = std::malloc(1);
        std::free(first);
        listener_ = installListener(calls_);
        if (listener_ < 0)
            error = std::string("no seccomp listener: ") + std::strerror(errno);
        else
            pid = startProcess(process);
    }).join();
    if (listener_ < 0) {
        ADD_FAILURE() << error;
        return -1;
    }
    pid_ = pid;
    if (pid > 0)
        watcher_ = std::thread([this] { watch(); });
    return pid;
}

void FileHold::watch()
{
    seccomp_notif_sizes sizes{};
    if (syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        sizes.seccomp_notif = sizeof(seccomp_notif);
    std::vector<std::uint8_t> buffer(
        std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    for (;;) {
        pollfd ready[2] = {{listener_, POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready[1].revents != 0 || (ready[0].revents & (POLLHUP | POLLERR)) != 0)
            break; // stopped, or the program has ended
        std::fill(buffer.begin(), buffer.end(), 0);
        auto *notification = reinterpret_cast<seccomp_notif *>(buffer.data());
        if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, notification) != 0)
            continue; // the caller went away meanwhile
        bool hold = onTheFile(notification);
        std::lock_guard lock(mutex_);
        if (hold && !released_) {
            held_.push_back(notification->id);
            heldThread_ = static_cast<pid_t>(notification->pid);
        } else
            letGo(notification->id);
    }
}

bool FileHold::onTheFile(const void *raw) const
{
    const auto *notification = static_cast<const seccomp_notif *>(raw);
    const pid_t caller = static_cast<pid_t>(notification->pid);
    std::string path;
    if (notification->data.nr == __NR_openat2) {
        // The name is read a page at a time, so that one that ends near the
        // end of its mapping is read up to there.
        char name[PATH_MAX] = {};
        const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        std::uintptr_t at = std::uintptr_t(notification->data.args[1]);
        std::vector<iovec> pieces;
        for (std::size_t taken = 0; taken < sizeof name - 1;) {
            std::size_t length = std::min<std::size_t>(page - at % page, sizeof name - 1 - taken);
            pieces.push_back({reinterpret_cast<void *>(at), length});
            taken += length;
            at += length;
        }
        iovec local = {name, sizeof name - 1};
        if (process_vm_readv(caller, &local, 1, pieces.data(), pieces.size(), 0) <= 0)
            return false;
        path = name;
    } else { // read, fsync, fdatasync: the descriptor comes first
        const std::string link =
            "/proc/" + std::to_string(caller) + "/fd/" + std::to_string(notification->data.args[0]);
        char target[PATH_MAX] = {};
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return false;
        path.assign(target, std::size_t(length));
    }
    return baseName(path) == fileName_;
}

void FileHold::letGo(std::uint64_t id)
{
    seccomp_notif_resp response{};
    response.id = id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    // Fails only when the caller has gone meanwhile.
    ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

bool FileHold::held()
{
    auto holding = [this] {
        std::lock_guard lock(mutex_);
        return !held_.empty();
    };
    auto ended = [this] {
        siginfo_t info{};
        return pid_ <= 0 ||
               waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid != 0;
    };
    pollUntil([&] { return holding() || ended(); });
    return holding();
}

void FileHold::step()
{
    std::lock_guard lock(mutex_);
    if (held_.empty())
        return;
    letGo(held_.front());
    held_.pop_front();
}

pid_t FileHold::heldThread()
{
    std::lock_guard lock(mutex_);
    return heldThread_;
}

void FileHold::release()
{
    std::lock_guard lock(mutex_);
    released_ = true;
    for (std::uint64_t id : held_)
        letGo(id);
    held_.clear();
}

} // namespace twk::test
