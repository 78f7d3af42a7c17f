#pragma once
// The invariant check of the fuzz harnesses: a broken invariant prints what broke and aborts,
// so libFuzzer keeps the input as a crash like any sanitizer finding.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                                                                 \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      std::fprintf(stderr, "\nInvariant broken at %s:%d: %s\n  ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                                      \
      std::fprintf(stderr, "\n");                                                             \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)
