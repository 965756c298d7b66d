// An X server of a test's own: Xvfb on the display number it picks itself.
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/process.h"

namespace twk::test {

namespace {

// How long an X server may take to take connections.
constexpr std::chrono::seconds X_START_LIMIT{30};

// The first line a program writes into the pipe, without its end; empty when
// none comes within the limit.
std::string firstLine(int fd, std::chrono::milliseconds limit)
{
    // The deadline is fixed once, so however slowly the bytes trickle in, the whole line is
    // bounded by limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready = {fd, POLLIN, 0};
        // A timeout, a poll error or no time left all give an empty line.
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0)
            return "";
        char c;
        // One byte at a time so nothing past the newline is taken from the pipe; end of file (the
        // server gone) gives an empty line.
        if (read(fd, &c, 1) != 1)
            return "";
        if (c == '\n')
            return line;
        line += c;
    }
}

} // namespace

XServer::XServer(const std::filesystem::path &dir)
{
    int pipeFds[2];
    // Without a pipe the server is not started: pid stays -1 and up false.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    Process process;
    const std::string screen =
        std::to_string(X_SCREEN_WIDTH) + "x" + std::to_string(X_SCREEN_HEIGHT) + "x24";
    // -displayfd 1 makes Xvfb write its display number to descriptor 1, which outFd points at the
    // pipe's write end.
    process.arguments = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
    process.withheld = {"TARNWICK_", "DISPLAY=", "WAYLAND_DISPLAY="};
    process.outFd = pipeFds[1];
    process.err = dir / "xvfb.txt";
    pid = startProcess(process);
    // The parent's write end is closed so a server that dies yields end of file at once instead of
    // firstLine waiting the full limit.
    close(pipeFds[1]);
    const std::string number = firstLine(pipeFds[0], X_START_LIMIT);
    close(pipeFds[0]);
    // up needs both a started process and a number; display is set even when the number is empty,
    // becoming ":".
    up = pid > 0 && !number.empty();
    display = ":" + number;
}

void XServer::stop()
{
    stopProcess(pid);
    // Reset so a later stop, such as the destructor's, has no process to wait for.
    pid = -1;
}

void XServer::kill()
{
    // SIGKILL first; stop() then only waits for the killed process to be reaped.
    if (pid > 0)
        ::kill(pid, SIGKILL);
    stop();
    // Drops the leading colon: ":7" names /tmp/.X7-lock and /tmp/.X11-unix/X7.
    const std::string number = display.substr(1);
    std::error_code ignored;
    std::filesystem::remove("/tmp/.X" + number + "-lock", ignored);
    std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
}

std::map<std::string, std::string> windowProgramEnvironment(const std::string &display,
                                                            const std::filesystem::path &dir,
                                                            const std::filesystem::path &card)
{
    return {
        {"DISPLAY", display},
        {"TARNWICK_DISPLAY", "window"},
        {"TARNWICK_PORT0", card.string()},
        {"TARNWICK_PORT1", ""},
        {"TARNWICK_HDD", (dir / "hdd").string()},
        {"TARNWICK_USB", (dir / "usb").string()},
        {"TARNWICK_HOST", dir.string()},
        {"HOME", dir.string()},
        {"XDG_DATA_HOME", dir.string()},
    };
}

} // namespace twk::test
