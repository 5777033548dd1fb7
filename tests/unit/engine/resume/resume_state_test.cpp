#include "Units/DownloaderThread/resume/resume_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ResumeState Sample() {
  ResumeState state;
  EXPECT_TRUE(DecodeHash("00112233445566778899aabbccddeeff", state.hash));
  state.size = 50000000;
  state.unpacked = 200000000;
  state.point = {12345678, 0xDEADBEEF, '9', 9000000};
  EXPECT_TRUE(DecodeHash("ffeeddccbbaa99887766554433221100", state.prefix));
  return state;
}

bool Same(const ResumeState& a, const ResumeState& b) {
  return a.hash == b.hash && a.size == b.size && a.unpacked == b.unpacked && a.point.streamBit == b.point.streamBit &&
         a.point.combinedCrc == b.point.combinedCrc && a.point.level == b.point.level &&
         a.point.unpacked == b.point.unpacked && a.prefix == b.prefix;
}

TEST(ResumeState, ReadsBackWhatItWrote) {
  for (const int64_t unpacked : {int64_t{200000000}, int64_t{File::kUnknownLength}}) {
    ResumeState state = Sample();
    state.unpacked = unpacked;
    ResumeState read;
    ASSERT_TRUE(ReadResumeState(ResumeStateText(state), read)) << ResumeStateText(state);
    EXPECT_TRUE(Same(read, state));
    EXPECT_LE(ResumeStateText(state).size(), kResumeStateMaxBytes);
  }
}

// Whatever another program, a damaged disk or a player left there reads as
// no state at all.
TEST(ResumeState, RefusesEverythingElse) {
  const std::string good = ResumeStateText(Sample());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another version", replaced("launcher resume 1", "launcher resume 2")},
      {"cut short", good.substr(0, good.size() - 5)},
      {"a line more", good + "more 1\n"},
      {"no last line end", good.substr(0, good.size() - 1)},
      {"far too long", good + std::string(kResumeStateMaxBytes, ' ')},
      {"a digest too short", replaced("hash 00112233445566778899aabbccddeeff", "hash 0011")},
      {"a digest in capitals", replaced("aabbccddeeff\n", "AABBCCDDEEFF\n")},
      {"a size with a sign", replaced("size 50000000", "size +50000000")},
      {"a size with a leading zero", replaced("size 50000000", "size 050000000")},
      {"a size that overflows", replaced("size 50000000", "size 99999999999999999999999")},
      {"a negative size", replaced("size 50000000", "size -1")},
      {"a point without its length", replaced(" 9 9000000\n", " 9\n")},
      {"a CRC past 32 bits", replaced("3735928559", "4294967296")},
      {"level 0", replaced(" 9 9000000", " 0 9000000")},
      {"a point inside the first block", replaced("point 12345678", "point 40")},
      {"a point past the object", replaced("point 12345678", "point 400000000")},
      {"nothing unpacked before the point", replaced(" 9 9000000", " 9 0")},
      {"more unpacked than listed", replaced(" 9 9000000", " 9 300000000")},
      {"a blank too many", replaced("size 50000000", "size  50000000")},
      {"carriage returns", replaced("\n", "\r\n")},
  };
  for (const auto& c : cases) {
    ResumeState read;
    EXPECT_FALSE(ReadResumeState(c.text, read)) << c.what;
  }
}

TEST(ResumeState, IsOfTheObjectTheListNamesNow) {
  const ResumeState state = Sample();
  File entry(true, false, u"big.pak", state.hash, state.size);
  entry.unpackedLength = state.unpacked;
  EXPECT_TRUE(state.IsOf(entry));
  File other = entry;
  other.hash[0] ^= 1;
  EXPECT_FALSE(state.IsOf(other));
  other = entry;
  other.size += 1;
  EXPECT_FALSE(state.IsOf(other));
  other = entry;
  other.unpackedLength = File::kUnknownLength;
  EXPECT_FALSE(state.IsOf(other));
}

}  // namespace
