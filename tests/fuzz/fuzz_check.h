// Checks of the fuzz targets: a broken rule prints what broke and aborts, which libFuzzer reports as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

// FUZZ_CHECK(condition, printf-format, arguments...): the message says which rule broke and how.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s\n  ", #condition);                         \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
