// Test helpers for other programs: one started with its own environment and output files, waited for with a deadline, or held at its calls on a file; the pad script tarnwick reads and the console lines it writes.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace twk::test {

// What the file manager's openat2, and its renameat2 with flags, answer: the
// host's own answer, then each answer of a kernel or a sandbox that does not
// offer them (for twk::answerNewerCalls in a test's own console, or a
// program started under a filter that gives those answers).
struct NewerCallAnswer {
    const char *name;
    int openat2;   // an errno; 0: the call is made
    int renameat2; // the same, for renameat2 with flags
};
inline constexpr NewerCallAnswer NEWER_CALL_ANSWERS[] = {
    {"as_the_host_answers", 0, 0},
    {"ENOSYS", ENOSYS, ENOSYS},
    {"EPERM", EPERM, EPERM},
    {"EOPNOTSUPP", EOPNOTSUPP, EOPNOTSUPP},
    {"EINVAL_for_renameat2s_flags", 0, EINVAL},
};
inline void PrintTo(const NewerCallAnswer &answer, std::ostream *out) { *out << answer.name; }

// A program to start: its arguments (the program first, looked up on PATH when
// it names no folder), its environment and where its output goes.
struct Process {
    std::vector<std::string> arguments;
    // Set for the program over the host's environment.
    std::map<std::string, std::string> environment;
    // Host entries ("NAME=value") with these beginnings are not passed on, so
    // that no setting of the shell that runs the tests reaches the program.
    std::vector<std::string> withheld = {"TARNWICK_"};
    // Standard output into this file, or into outFd when that is open.
    std::filesystem::path out;
    int outFd = -1;
    // Standard error into this file; with standard output when empty.
    std::filesystem::path err;
    // Standard descriptors (0, 1, 2) the program starts without, as a shell's
    // `<&-`, `>&-` and `2>&-` leave them.
    std::vector<int> closed;
    // The program starts under a seccomp filter (see answerFilterUnavailable)
    // when either is set: its openat2 and its renameat2 with flags answer as
    // newerCalls says, and every fdatasync of its fails with syncAnswer (an
    // errno), syncing nothing: what a program meets when the disk refuses at
    // write-back what a file took (a full file system under a
    // thin-provisioned or loop-backed disk, NFS, an I/O error).
    const NewerCallAnswer *newerCalls = nullptr;
    int syncAnswer = 0;
};

// Why a program cannot be started under the filter of Process::newerCalls
// and Process::syncAnswer on this host (an architecture it has no filter for,
// a kernel or a container that refuses seccomp filters), or empty when it
// can. Looked at once.
const std::string &answerFilterUnavailable();

// The exit code of a program that could not be started or did not end in time.
constexpr int NO_EXIT = -1;

// Starts the program with standard input from /dev/null: its id, or -1 (and a
// failed test) when it cannot be started.
pid_t startProcess(const Process &process);
// Waits for the program's end: its exit code, or 128 + the signal that ended
// it, as a shell reports it; NO_EXIT for a program that was not started.
int waitForProcess(pid_t pid);
// The same for at most `limit`: a program still running then is killed, and
// the answer is NO_EXIT.
int waitForProcess(pid_t pid, std::chrono::milliseconds limit);
// Asks the program to end (SIGTERM) and waits for it.
int stopProcess(pid_t pid);
// Starts the program and waits for its end.
int runProcess(const Process &process);


// A program held at its calls on one file, so that a test finds it standing
// still in the middle of a card operation however the host runs it: it is
// started under a seccomp filter that shows the hold every openat2 and every
// read(2) of the program, or every fsync and fdatasync. What it relies on:
// the program opens the file with openat2 (as the console opens host files
// when the kernel has it), reads it with read(2) and syncs it with fsync or
// fdatasync; the file is told by its base name alone, so any file of that
// name in any folder is held; the kernel has seccomp user notification (with
// its "continue" answer, Linux 5.5) and openat2 (Linux 5.6), and the host is
// x86-64 or arm64. A call on the file waits until the test lets it go; every
// other call goes on at once. A test that needs the hold asks
// fileHoldUnavailable() first and skips with its reason.
enum class HeldCalls {
    OpenAndRead, // openat2 and read(2)
    Sync,        // fsync and fdatasync: the program stands still in a long host call
};

class FileHold {
public:
    explicit FileHold(std::string fileName, HeldCalls calls = HeldCalls::OpenAndRead);
    // Lets every call go on; the program should have ended by then.
    ~FileHold();
    FileHold(const FileHold &) = delete;
    FileHold &operator=(const FileHold &) = delete;

    // Starts the program under the hold: its id, or -1 (and a failed test).
    pid_t start(const Process &process);
    // Waits until a call on the file is held: false when the program ended
    // first, or after POLL_LIMIT.
    bool held();
    // Lets the held call go on; the next call on the file is held again.
    void step();
    // Lets the held call and every later one go on.
    void release();
    // The thread of the program that made the call held last (its id, as
    // /proc/PID/task names it), or 0 before any.
    pid_t heldThread();

private:
    void watch();
    bool onTheFile(const void *notification) const;
    void letGo(std::uint64_t id);

    std::string fileName_;
    HeldCalls calls_;
    int listener_ = -1;
    int stopFds_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::thread watcher_;
    std::mutex mutex_;
    std::deque<std::uint64_t> held_; // notification ids, oldest first
    pid_t heldThread_ = 0;
    bool released_ = false;
};

// Why a FileHold cannot hold a program on this host (an architecture it has no
// filter for, a kernel without seccomp user notification or openat2, a
// container that refuses them), or empty when it can. Looked at once.
const std::string &fileHoldUnavailable();

// How many vertical blanks an expect step of a script written below waits
// when it names no limit of its own: 60 s of host time at the tests' fastest
// console, 20 times the host's clock. The script's own default of 3000 is
// 3 s of host time there, which a loaded host can spend on the program's
// start-up alone; a step that waits for the program gets this instead, and
// one that times the program names its limit.
constexpr int SCRIPT_EXPECT_LIMIT = 60000;

// A pad script for tarnwick: the steps, one a line (an expect without a limit
// gets SCRIPT_EXPECT_LIMIT), then the step that quits.
bool writePadScript(const std::filesystem::path &path, const std::vector<std::string> &steps);
// The EE console's lines of a run's output: the IOP console's lines (the card
// engine's and the console's own) left out.
std::vector<std::string> eeLines(const std::string &output);

} // namespace twk::test
