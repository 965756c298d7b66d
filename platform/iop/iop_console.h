/* IOP console output */
#pragma once

extern "C" {

/* Prints on the IOP console (printf formatting). The text goes to the
 * process's standard output and to the console's log, which tests read back.
 * Returns the number of characters printed. */
int iopPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} /* extern "C" */
