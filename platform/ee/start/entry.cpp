// The EE programs' start code: the process's main runs the program's main on a booted console.
//
// A program writes `int main(int argc, char *argv[])` as on the console. Its
// executable is linked with --wrap=main (the twk_ee_entry target), so the
// process starts here and the program's own main is __real_main.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console/power.h"

extern "C" int __real_main(int argc, char *argv[]);
extern "C" int __wrap_main(int argc, char *argv[]);

namespace {

// Standard input, output and error.
constexpr int STANDARD_DESCRIPTORS = 3;
// The status when a closed one cannot be opened: nothing has been done.
constexpr int EXIT_NO_STANDARD_DESCRIPTOR = 2;

// A program started with a standard descriptor closed (`>&-`, `2>&-`, `<&-`)
// would find it taken by the next file it opens, a card file, and write its
// lines into that file. Each closed one is opened on /dev/null before
// anything else is opened. False, saying why, when one cannot be.
bool openClosedStandardDescriptors()
{
    for (int fd = 0; fd < STANDARD_DESCRIPTORS; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            int moved = ::dup2(opened, fd);
            ::close(opened);
            opened = moved;
        }
        if (opened != fd) {
            std::fprintf(stderr, "tarnwick: descriptor %d is closed and /dev/null cannot be "
                                 "opened in its place: %s\n", fd, std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int __wrap_main(int argc, char *argv[])
{
    if (!openClosedStandardDescriptors())
        return EXIT_NO_STANDARD_DESCRIPTOR;
    return twk::runConsoleProgram(argc, argv, __real_main);
}
