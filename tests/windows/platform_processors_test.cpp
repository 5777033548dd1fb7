// The processors a Windows process may use: the active processors of every
// group, fewer where its affinity mask allows fewer.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>
#include <cstdint>

#include "platform/processors.h"

namespace {

TEST(UsableProcessorCount, FollowsTheAffinityMask) {
  const unsigned active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  const unsigned usable = UsableProcessorCount();
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, active);
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  if (process == 0 || std::popcount(static_cast<uintptr_t>(process)) < 3)
    GTEST_SKIP() << "fewer than 3 processors in one group to give it 2 of";
  // The two lowest of the mask.
  const DWORD_PTR lowest = process & (~process + 1);
  const DWORD_PTR rest = process & ~lowest;
  const DWORD_PTR two = lowest | (rest & (~rest + 1));
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), two));
  const unsigned pinned = UsableProcessorCount();
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
  EXPECT_EQ(pinned, 2u);
  EXPECT_EQ(UsableProcessorCount(), usable);
}

}  // namespace
