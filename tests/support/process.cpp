// Test helpers for other programs: one started with its own environment and output files, waited for with a deadline; the pad script tarnwick reads and the console lines it writes.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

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

} // namespace

pid_t startProcess(const Process &process)
{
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

bool writePadScript(const std::filesystem::path &path, const std::vector<std::string> &steps)
{
    std::string text;
    for (const std::string &step : steps)
        text += step + "\n";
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
        if (line.rfind("IOP: ", 0) != 0 && line.rfind("twkIOP: ", 0) != 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace twk::test
