/*
 * Checks that the publish state survives the way to text and back, and that damaged text gives an
 * empty state, not a partial one.
 */
#include "tools/publish/publish_state.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kHash = "00112233445566778899aabbccddeeff";

TEST(PublishState, RoundTripsAnyName) {
  PublishState state;
  state["a.txt"] = {5, 1700000000123456789, kHash, 40};
  // The line break, blanks and "12:" in the name would mislead a reader that searched for
  // separators inside names.
  state["dir\\with space\\and\nnewline:colon 12:x"] = {0, -1, kHash, 14};
  EXPECT_EQ(ParseState(StateText(state)), state);
}

TEST(PublishState, DamagedTextGivesAnEmptyState) {
  PublishState state;
  state["a.txt"] = {5, 17, kHash, 40};
  const std::string good = StateText(state);
  for (const std::string& damaged : {std::string(), std::string("publish-state 2\n"), good.substr(0, good.size() - 3),
                                     good + "garbage", good.substr(0, good.size() - 1) + "xx\n"}) {
    EXPECT_TRUE(ParseState(damaged).empty()) << damaged;
  }
}

}  // namespace
