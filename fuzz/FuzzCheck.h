#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under test: when it does not hold, the input is a
// finding, so the fuzzer stops and keeps it.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
