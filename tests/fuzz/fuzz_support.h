// Shared by the fuzz targets: message boxes answered at once (a fuzzer has
// nobody to click them), and a hard stop when an invariant breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/messagebox.h"

inline void SilenceMessageBoxes() {
  static const bool once = [] {
    SetMessageBoxHandler([](const std::u16string&, const std::u16string&, unsigned) { return IDOK; });
    return true;
  }();
  (void)once;
}

// The old version the patch target decodes against, and its seeds' patches
// were made from: 8 KiB of words and noise.
inline std::string PatchOldWindow() {
  std::string bytes;
  for (uint32_t state = 1; bytes.size() < 8192;) {
    state = state * 1664525u + 1013904223u;
    bytes += (state >> 28) < 4 ? static_cast<char>(state >> 16) : "map texture "[(state >> 20) % 12];
  }
  return bytes;
}

// libFuzzer records the input that made a target abort.
#define FUZZ_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
