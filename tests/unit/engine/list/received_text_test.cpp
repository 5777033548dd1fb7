#include "Units/DownloaderThread/list/received_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// A list sent without a length grows piece by piece: it takes no more
// memory than its bytes and an eighth, never more than the cap, whatever the
// pieces' sizes, and comes back whole.
TEST(TReceivedText, HoldsNoMoreThanTheCapAndComesBackWhole) {
  constexpr int64_t kLimit = 3000000;
  for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, std::size_t{333333}}) {
    TReceivedText text;
    std::string expected;
    for (char next = 'a'; text.Append(std::string(pieceSize, next), kLimit); next = next == 'z' ? 'a' : next + 1)
      expected.append(pieceSize, next);
    EXPECT_EQ(text.Size(), static_cast<int64_t>(expected.size())) << pieceSize;
    EXPECT_GT(expected.size() + pieceSize, static_cast<std::size_t>(kLimit)) << pieceSize << ": refused only past the cap";
    EXPECT_LE(text.Held(), kLimit) << pieceSize;
    EXPECT_LE(text.Held(), text.Size() + std::max<int64_t>(64 << 10, text.Size() / 8)) << pieceSize;
    EXPECT_EQ(text.Take(), expected) << pieceSize;
    EXPECT_EQ(text.Size(), 0) << pieceSize;
  }
  TReceivedText exact;
  EXPECT_TRUE(exact.Append(std::string(kLimit, 'y'), kLimit)) << "the cap itself is allowed";
  EXPECT_FALSE(exact.Append("z", kLimit));
  EXPECT_EQ(exact.Take().size(), static_cast<std::size_t>(kLimit));
}

}  // namespace
