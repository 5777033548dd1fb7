// Shared by the fuzz targets: message boxes answered at once (a fuzzer has
// nobody to click them), and a hard stop when an invariant breaks.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/messagebox.h"

inline void SilenceMessageBoxes() {
  static const bool once = [] {
    SetMessageBoxHandler([](const std::u16string&, const std::u16string&, unsigned) { return IDOK; });
    return true;
  }();
  (void)once;
}

// libFuzzer records the input that made a target abort.
#define FUZZ_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
