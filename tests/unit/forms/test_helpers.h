// Helpers for tests of the form library and of the controls built on it.
#pragma once

#include <glib.h>

#include <chrono>

#include "tests/unit/forms/solid_image.h"

// Serves the default GLib main context for a while (at most 10000 rounds),
// as the window's loop would, so timers tick.
inline void RunMainLoopFor(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < end; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}
