#include "Units/DownloaderThread/list/entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeHash, DigitsOfEitherCaseOnly) {
  const std::string good = "0123456789abcdefABCDEF0123456789";
  Md5Digest digest{};
  ASSERT_TRUE(DecodeHash(good, digest));
  const Md5Digest expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};
  EXPECT_EQ(digest, expected);
  // The characters next to the digit ranges, and bytes beyond ASCII, at the
  // first and the last position.
  for (const char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xC3', '\xFF'}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}}) {
      std::string text = good;
      text[at] = bad;
      EXPECT_FALSE(DecodeHash(text, digest)) << "byte " << int(static_cast<unsigned char>(bad)) << " at " << at;
    }
  }
  EXPECT_FALSE(DecodeHash(good.substr(0, 31), digest));
}

}  // namespace
