/*
 * Runs IsPathAccepted over every row of kPathCases and prints a failing path as UTF-8.
 */
#include "Units/DownloaderThread/list/path_rules.h"

#include <gtest/gtest.h>

#include "platform/strings.h"
#include "tests/unit/engine/list/path_cases.h"

namespace {

TEST(IsPathAccepted, PathRules) {
  for (const auto& c : kPathCases) EXPECT_EQ(IsPathAccepted(c.path), c.accepted) << Utf16ToUtf8(c.path);
}

}  // namespace
