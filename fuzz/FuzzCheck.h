// A broken promise of the code under test is a finding, not only a crash:
// the fuzzers trap on it so that libFuzzer keeps the input.
#pragma once

#define FUZZ_CHECK(cond)                                                                          \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            __builtin_trap();                                                                     \
        }                                                                                         \
    } while (0)
