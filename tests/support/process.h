// Test helpers for other programs: one started with its own environment and output files, waited for with a deadline; the pad script tarnwick reads and the console lines it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace twk::test {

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
};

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

// A pad script for tarnwick: the steps, one a line, then the step that quits.
bool writePadScript(const std::filesystem::path &path, const std::vector<std::string> &steps);
// The EE console's lines of a run's output: the card engine's lines left out.
std::vector<std::string> eeLines(const std::string &output);

} // namespace twk::test
