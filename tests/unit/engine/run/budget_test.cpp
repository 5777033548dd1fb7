// A run's budget: threads by the processors, memory that no processor count
// raises past the bound.
#include "Units/DownloaderThread/run/budget.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// What the pools may hold at most with this budget: every decoding thread
// busy, and the response's bytes kept (those waiting for the workers among
// them).
std::size_t MostHeld(const RunBudget& b) {
  return (b.unpackWorkers + b.blockDecoders) * kDecodingThreadMemory + b.retainedBytes;
}

TEST(RunBudget, ThreadsFollowTheProcessorsAndMemoryStaysBounded) {
  const struct {
    unsigned processors, workers, blockDecoders;
  } cases[] = {
      {0, 1, 1},  // an unreadable count is one processor
      {1, 1, 1},  // no pool
      {2, 2, 2},  {3, 3, 3},
      // Past that the memory bounds them, not the processors.
      {4, 3, 4},  {5, 3, 4},  {15, 3, 4}, {1024, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    const RunBudget b = MakeRunBudget(c.processors);
    EXPECT_EQ(b.processors, std::max(1u, c.processors));
    EXPECT_EQ(b.checkers, std::max(1u, c.processors));
    EXPECT_EQ(b.unpackWorkers, c.workers);
    EXPECT_EQ(b.blockDecoders, c.blockDecoders);
    EXPECT_EQ(b.patchDecoders, c.workers);
    EXPECT_EQ(b.blockTasks, c.blockDecoders + 1u);
    EXPECT_LE(b.inFlightBytes, b.retainedBytes);
    EXPECT_LE(MostHeld(b), kRunPoolMemory);
    EXPECT_LE(b.patchMemory, static_cast<int64_t>(kRunPoolMemory));
  }
}

TEST(RunBudget, AskedWorkersSetTheWorkersOnly) {
  const RunBudget one = MakeRunBudget(16, 1);
  EXPECT_EQ(one.unpackWorkers, 1u);
  EXPECT_EQ(one.patchDecoders, 1u);
  EXPECT_EQ(one.checkers, 16u);
  const RunBudget many = MakeRunBudget(2, 12);
  EXPECT_EQ(many.unpackWorkers, 12u);
  EXPECT_EQ(many.blockDecoders, 2u);
  // The bytes waiting for them stay within the bound.
  EXPECT_EQ(many.inFlightBytes, kMostInFlightBytes);
  EXPECT_EQ(many.retainedBytes, MakeRunBudget(64).retainedBytes);
}

}  // namespace
