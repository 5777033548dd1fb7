// The manifest's announced length, as HeaderCallback reads it into both bars.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/messagebox_recorder.h"
#include "tests/unit/engine/step_thread.h"
#include "Units/DownloaderThread/list/received_text.h"

namespace {

using HeaderCallbackTest = StepThreadTest;

// A length within the list's cap sets both maxima. A larger one ends the
// transfer with the box, and a length past the 64-bit range stays at the
// largest value: it never wraps round into a small or negative one that
// would pass the cap.
TEST_F(HeaderCallbackTest, LengthsPastTheCapOrTheRangeEndTheTransfer) {
  const int64_t cap = ManifestSizeLimit();
  struct Case {
    std::string line;
    bool accepted;
  } cases[] = {
      {"Content-Length: 5000000\r\n", true},
      {"Content-Length: " + std::to_string(cap) + "\r\n", true},
      {"Content-Length: " + std::to_string(cap + 1) + "\r\n", false},
      {"Content-Length: 9223372036854775807\r\n", false},
      {"Content-Length: 9300000000000000000\r\n", false},
      {"Content-Length: 18446744073709551617\r\n", false},  // 2^64 + 1
  };
  for (const auto& c : cases) {
    MessageBoxRecorder boxes;
    total_progress_.SetMax(100);
    std::size_t taken = 0;
    RunStep([&](TDownloaderThread& run) {
      std::string line = c.line;
      taken = TDownloaderThread::HeaderCallback(line.data(), 1, line.size(), &run);
    });
    EXPECT_EQ(taken, c.accepted ? c.line.size() : 0u) << c.line;
    EXPECT_EQ(boxes.Boxes().size(), c.accepted ? 0u : 1u) << c.line;
    if (c.accepted) EXPECT_EQ(total_progress_.Max(), std::stoll(c.line.substr(16))) << c.line;
    else EXPECT_EQ(total_progress_.Max(), 100) << c.line;
  }
}

}  // namespace
