// The EE programs' start code: the process's main runs the program's main on a booted console.
//
// A program writes `int main(int argc, char *argv[])` as on the console. Its
// executable is linked with --wrap=main (the twk_ee_entry target), so the
// process starts here and the program's own main is __real_main.
#include "platform/console/power.h"

extern "C" int __real_main(int argc, char *argv[]);
extern "C" int __wrap_main(int argc, char *argv[]);

extern "C" int __wrap_main(int argc, char *argv[])
{
    return twk::runConsoleProgram(argc, argv, __real_main);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer sees the window's OpenGL driver (Mesa's software renderer,
// not built with it) lock and free its own mutexes from its worker threads
// but not the atomics that order them, and reports races that are not there:
// its reports are left out. The program itself must define this, as the
// sanitizer's own library comes before every other in the symbol search.
extern "C" const char *__tsan_default_suppressions();
extern "C" const char *__tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "called_from_lib:swrast_dri.so\n";
}
#endif
