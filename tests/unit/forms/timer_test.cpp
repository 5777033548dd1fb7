#include "forms/timer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

// Serves the default main context for a while, at most `limit` iterations.
void RunLoopFor(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < end; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

TEST(Timer, TicksOnTheMainLoopWhileEnabled) {
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetInterval(10);
  RunLoopFor(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks, 0) << "a new timer is disabled";
  timer.SetEnabled(true);
  RunLoopFor(std::chrono::milliseconds(150));
  EXPECT_GE(ticks, 3);
  timer.SetEnabled(false);
  const int stopped = ticks;
  RunLoopFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ticks, stopped);
}

TEST(Timer, IntervalZeroDoesNotTick) {
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetEnabled(true);
  timer.SetInterval(0);
  RunLoopFor(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks, 0);
}

}  // namespace
