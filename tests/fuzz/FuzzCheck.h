// A check that aborts, so that libFuzzer keeps the input, and says what failed.
#pragma once

#include <cstdio>
#include <cstdlib>

// The condition is evaluated once, and its source text (#cond) is printed before the printf-style
// message built from the remaining arguments, so at least one argument must follow the condition
// to serve as the format. The do/while(0) wrapper lets the macro stand as one statement, even
// before an else.
#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fputc('\n', stderr);                                                     \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
