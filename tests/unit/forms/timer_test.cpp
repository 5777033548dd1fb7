#include "forms/timer.h"

#include <gtest/gtest.h>

#include "tests/unit/forms/test_helpers.h"

#include <chrono>

namespace {

TEST(Timer, TicksOnTheMainLoopWhileEnabled) {
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetInterval(10);
  RunMainLoopFor(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks, 0) << "a new timer is disabled";
  timer.SetEnabled(true);
  RunMainLoopFor(std::chrono::milliseconds(150));
  EXPECT_GE(ticks, 3);
  timer.SetEnabled(false);
  const int stopped = ticks;
  RunMainLoopFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ticks, stopped);
}

TEST(Timer, IntervalZeroDoesNotTick) {
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetEnabled(true);
  timer.SetInterval(0);
  RunMainLoopFor(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks, 0);
}

}  // namespace
