/*
 * Makes patches between two byte strings, applies them and compares the result with the bytes
 * wanted. One test covers the kinds of change a file can undergo and limits how large each patch
 * may grow; the other spoils the patch, the length or the old bytes.
 */
#include "Units/DownloaderThread/patch/patch_codec.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/unit/engine/patch/patch_test_bytes.h"

namespace {

// The output is made exactly length bytes long beforehand, because ApplyPatch writes into memory
// it is given; length must not be negative. An empty error means success, and after any other the
// returned bytes count for nothing.
std::string Applied(const std::string& old, const std::string& patch, int64_t length, std::string& error) {
  std::string output(static_cast<std::size_t>(length), '\0');
  error = ApplyPatch(old, patch, output.data(), length);
  return output;
}

TEST(PatchCodec, EveryKindOfChangeDecodesToTheNewBytesAndCostsItsChange) {
  const std::string old = Noise(1 << 20, 1);
  struct Case {
    const char* name;
    // The edit keeps 1000 bytes, replaces 4096 and goes on from 5096, so the length stays the
    // same.
    std::string newBytes;
    std::size_t atMost;  // patch bytes
  } cases[] = {
      {"an edit", old.substr(0, 1000) + Noise(4096, 2) + old.substr(5096), 8192},
      {"an insertion", old.substr(0, 500000) + Noise(4096, 3) + old.substr(500000), 8192},
      {"a truncation", old.substr(0, 300000), 1024},
      {"growth", old + Noise(4096, 4), 8192},
      {"the same bytes", old, 1024},
      {"nothing in common", Noise(1 << 16, 5), 1 << 16},
      {"an empty file", "", 64},
  };
  for (const Case& c : cases) {
    const std::string patch = MakePatch(old, c.newBytes, 3);
    EXPECT_LE(patch.size(), c.atMost) << c.name;
    std::string error;
    // Applied sets error, so error is checked only afterwards.
    EXPECT_EQ(Applied(old, patch, static_cast<int64_t>(c.newBytes.size()), error), c.newBytes) << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
  // No old bytes at all: an ordinary compressed frame.
  const std::string fresh = Noise(5000, 6);
  std::string error;
  EXPECT_EQ(Applied("", MakePatch("", fresh, 3), 5000, error), fresh);
  EXPECT_EQ(error, "");
}

// A cut, padded or foreign patch fails; one made from other old bytes gives
// other bytes, which the file's MD5 then refuses.
TEST(PatchCodec, AWrongPatchOrWindowIsAnErrorOrOtherBytes) {
  const std::string old = Noise(200000, 7);
  const std::string wanted = old.substr(0, 100000) + Noise(1000, 8) + old.substr(100000);
  const std::string patch = MakePatch(old, wanted, 3);
  const int64_t length = static_cast<int64_t>(wanted.size());
  std::string error;

  Applied(old, patch.substr(0, patch.size() - 1), length, error);
  EXPECT_EQ(error, "the patch is not one frame");
  Applied(old, patch + "x", length, error);
  EXPECT_EQ(error, "the patch is not one frame");
  Applied(old, patch + patch, length, error);
  EXPECT_EQ(error, "the patch is not one frame");
  // The patch is whole here, but it makes 201000 bytes where 200999 are asked for.
  Applied(old, patch, length - 1, error);
  EXPECT_EQ(error, "the patch makes another length");
  Applied(old, std::string(100, '\0'), length, error);
  EXPECT_NE(error, "");

  std::string otherOld = old;
  // The two changed bytes lie on either side of the insertion at 100000, and wanted contains both.
  otherOld[150000] ^= 1;
  otherOld[20] ^= 1;
  const std::string output = Applied(otherOld, patch, length, error);
  EXPECT_TRUE(!error.empty() || output != wanted);
}

}  // namespace
