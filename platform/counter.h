// The performance counter: a monotonic tick count and its ticks per second.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t QueryPerformanceCounter() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

inline int64_t QueryPerformanceFrequency() {
  using Period = std::chrono::steady_clock::period;
  return Period::den / Period::num;
}
