/*
 * Runs timers on the real GLib main loop and counts or timestamps their callbacks. Nothing ticks
 * by itself: the callbacks run only while RunMainLoopFor serves the loop, so each wait is also
 * what drives the timers.
 */
#include "forms/timer.h"

#include <gtest/gtest.h>

#include "tests/unit/forms/test_helpers.h"

#include <chrono>
#include <algorithm>
#include <optional>
#include <vector>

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
  // About 15 ticks fit into 150 ms at 10 ms each; asking for 3 leaves room for a busy machine.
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
  // Zero is set after enabling, so it must also silence a timer that is already on.
  timer.SetInterval(0);
  RunMainLoopFor(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks, 0);
}

// An idle window holds a dozen timers of 1000 ms: they tick together, one
// wake-up a second for all, however far apart they were started.
TEST(Timer, TimersOfWholeSecondsTickTogether) {
  using Clock = std::chrono::steady_clock;
  // No interval is set, so both run on the default one.
  TTimer first, second;
  std::vector<Clock::time_point> firstTicks;
  std::optional<Clock::time_point> secondTick;
  first.OnTimer = [&] { firstTicks.push_back(Clock::now()); };
  second.OnTimer = [&] { if (!secondTick) secondTick = Clock::now(); };
  first.SetEnabled(true);
  RunMainLoopFor(std::chrono::milliseconds(400));
  second.SetEnabled(true);
  RunMainLoopFor(std::chrono::milliseconds(2600));
  ASSERT_TRUE(secondTick);
  ASSERT_FALSE(firstTicks.empty());
  auto apart = std::chrono::abs(firstTicks.front() - *secondTick);
  // Takes the first timer's tick nearest to the second's. Started 400 ms apart, independent
  // one-second timers would stay about 400 ms from the nearest tick, far over the limit of 60.
  for (const auto& tick : firstTicks) apart = std::min(apart, std::chrono::abs(tick - *secondTick));
  EXPECT_LT(apart, std::chrono::milliseconds(60)) << std::chrono::duration<double, std::milli>(apart).count() << " ms";
}

}  // namespace
