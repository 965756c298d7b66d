// An X server of a test's own (Xvfb) for the programs it runs in a window.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace twk::test {

// The server's screen: the console's 640 x 512 frame with 80 pixels around
// it, so that a window opens at full size (it keeps 80 pixels of the desktop
// free on each axis), centred with no window manager.
constexpr int X_SCREEN_WIDTH = 640 + 80, X_SCREEN_HEIGHT = 512 + 80;

// Xvfb on a display number no other server holds, stopped at the end. The
// server picks the number itself and writes it to its standard output once
// it takes connections, so two tests started together never share a server.
// Its messages go to xvfb.txt in the folder.
struct XServer {
    std::string display; // ":N"
    pid_t pid = -1;
    bool up = false;

    explicit XServer(const std::filesystem::path &dir);
    ~XServer() { stop(); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Ends the server (SIGTERM) and waits for it.
    void stop();
    // Ends it at once (SIGKILL), a stopped one too, without a word to its
    // clients, and removes the lock and the socket it leaves behind.
    void kill();
};

// What tarnwick needs to run in a window on the display: the card file in
// port 0, no card in port 1, the hard disk and the USB device as the folders
// hdd and usb of dir, dir as the host and as HOME.
std::map<std::string, std::string> windowProgramEnvironment(const std::string &display,
                                                            const std::filesystem::path &dir,
                                                            const std::filesystem::path &card);

} // namespace twk::test
