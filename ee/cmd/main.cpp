/* Entry of the command-line edition: runs the one command of its command line */
#include "ee/core/run_cmd.h"

/* Exits with the driver's verdict: 0 the command succeeded, 1 no command was
 * given, 2 it failed or was refused. */
int main(int argc, char *argv[])
{
    return runCommandLine(argc, argv, EDITION_CMD);
}
