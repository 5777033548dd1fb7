/*
 * Checks the digest and compression helpers against results that do not come from them: published
 * MD5 digests, and libbz2's own decompressor, which has to turn each packed string back into its
 * input.
 */
#include "Units/DownloaderThread/unpack/codec.h"

#include <bzlib.h>
#include <gtest/gtest.h>

namespace {

TEST(TMd5, KnownDigests) {
  struct Case {
    std::string input, hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) {
    TMd5 md5;
    // Fed in two pieces: the result must not depend on the split.
    md5.Update(c.input.data(), c.input.size() / 2);
    // The second piece takes the remainder, so an odd length loses nothing: "a" goes in as 0 bytes
    // and then 1.
    md5.Update(c.input.data() + c.input.size() / 2, c.input.size() - c.input.size() / 2);
    EXPECT_EQ(DigestToHex(md5.Final()), c.hex);
  }
}

TEST(Bz2Compress, RoundTripsAndFitsTheBound) {
  std::string incompressible;
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    // The top byte is the one used because the low bits of such a generator repeat after short
    // periods, which bzip2 could compress.
    x = x * 1103515245 + 12345;
    incompressible.push_back(static_cast<char>(x >> 24));
  }
  for (const std::string& input : {std::string(), std::string("a;b\\c.bz2"), std::string(50000, 'z'), incompressible}) {
    const std::string packed = Bz2Compress(input);
    ASSERT_LE(packed.size(), static_cast<std::size_t>(input.size() * 1.01 + 1) + 600);
    EXPECT_EQ(packed.substr(0, 4), "BZh9") << "block size 9";
    // The spare byte lets output longer than the input show in the length, and gives the empty
    // input a buffer too.
    std::string unpacked(input.size() + 1, '\0');
    unsigned int length = static_cast<unsigned int>(unpacked.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(unpacked.data(), &length, const_cast<char*>(packed.data()),
                                         static_cast<unsigned int>(packed.size()), 0, 0),
              BZ_OK);
    unpacked.resize(length);
    EXPECT_EQ(unpacked, input);
  }
}

}  // namespace
