/* EE console output */
#pragma once

extern "C" {

/* Prints on the EE console (printf formatting): the process's standard output
 * and the console's log, which tests read back. */
int eePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* From this call on the program prints the outcome of the card operation it
 * has sent. A switch-off by a signal (Ctrl-C, SIGTERM, SIGHUP) then lets the
 * program run on to its end, so that the outcome reaches the console, and the
 * process ends by the signal after it. Before this call, and for any other
 * switch-off, the program stops at its next call into the console. The call
 * itself never stops the program. */
void eeConsoleOutcomeFollows(void);

} /* extern "C" */
