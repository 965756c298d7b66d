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
