// The manifest's announced length, as HeaderCallback reads it into both bars.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/unit/engine/step_thread.h"

namespace {

using HeaderCallbackTest = StepThreadTest;

// A length past the 64-bit range stays at the largest value: it never wraps
// into a negative maximum.
TEST_F(HeaderCallbackTest, LengthPastTheRangeStaysAtTheLargest) {
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* line;
    int64_t max;
  } cases[] = {
      {"Content-Length: 5000000\r\n", 5000000},
      {"Content-Length: 9223372036854775807\r\n", kLargest},
      {"Content-Length: 9300000000000000000\r\n", kLargest},
      {"Content-Length: 18446744073709551617\r\n", kLargest},
  };
  for (const auto& c : cases) {
    RunStep([&](TDownloaderThread& run) {
      std::string line = c.line;
      EXPECT_EQ(TDownloaderThread::HeaderCallback(line.data(), 1, line.size(), &run), line.size());
    });
    EXPECT_EQ(total_progress_.Max(), c.max) << c.line;
    EXPECT_EQ(file_progress_.Max(), c.max) << c.line;
  }
}

}  // namespace
