/* EE console output */
#pragma once

extern "C" {

/* Prints on the EE console (printf formatting): the process's standard output
 * and the console's log, which tests read back. */
int eePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} /* extern "C" */
