// The decoders make a file from its segments on any number of threads and
// within any memory budget, with the same bytes; a segment that fails, a
// local copy that is not the version named, or a wrong MD5 leave no file.
#include "Units/DownloaderThread/patch/patch_decode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/strings.h"
#include "Units/DownloaderThread/patch/patch_codec.h"
#include "tests/unit/engine/patch/patch_test_bytes.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

Md5Digest Md5Of(const std::string& bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.Final();
}

// A version pair cut into small segments, each against a window of the old
// bytes around its own range, as the publish tool lays out large files.
struct Pair {
  std::string oldBytes, newBytes;
  std::vector<PatchSegment> segments;
  std::vector<std::string> patches;

  Pair(std::string before, std::string after, int64_t segmentBytes = 40000, int64_t margin = 20000)
      : oldBytes(std::move(before)), newBytes(std::move(after)) {
    const auto oldLength = static_cast<int64_t>(oldBytes.size());
    for (int64_t offset = 0; offset < static_cast<int64_t>(newBytes.size()); offset += segmentBytes) {
      PatchSegment segment;
      segment.outputOffset = offset;
      segment.outputLength = std::min<int64_t>(segmentBytes, static_cast<int64_t>(newBytes.size()) - offset);
      segment.oldOffset = std::min(oldLength, std::max<int64_t>(0, offset - margin));
      segment.oldLength = std::min(oldLength, offset + segment.outputLength + margin) - segment.oldOffset;
      patches.push_back(MakePatch(std::string_view(oldBytes).substr(segment.oldOffset, segment.oldLength),
                                  std::string_view(newBytes).substr(segment.outputOffset, segment.outputLength), 1));
      segment.patchSize = static_cast<int64_t>(patches.back().size());
      segments.push_back(segment);
    }
  }
};

// A folder of the test's own, removed with it.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("patch-decode-" + std::to_string(std::random_device()()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  fs::path operator/(const std::string& name) const { return path / name; }
};

class PatchDecodeTest : public ::testing::Test {
 protected:
  // The local copy at `name`, its temporary beside it.
  std::size_t Add(TPatchDecoders& decoders, const std::string& name, const Pair& pair, const std::string& local,
                  const Md5Digest* expected = nullptr) {
    WriteAll(temp_ / name, local);
    return decoders.AddFile(Utf8ToUtf16((temp_ / name).string()), Temporary(name),
                            expected ? *expected : Md5Of(pair.newBytes), pair.segments.size());
  }
  std::string Temporary(const std::string& name) const { return (temp_ / (name + ".tmp")).string(); }

  Folder temp_;
  const Pair edited_{Noise(300000, 1), Noise(300000, 1).substr(0, 120000) + Noise(5000, 2) +
                                           Noise(300000, 1).substr(120000)};
};

TEST_F(PatchDecodeTest, EveryThreadCountAndBudgetMakesTheSameFile) {
  ASSERT_GE(edited_.segments.size(), 7u);
  const Pair grown(Noise(50000, 3), Noise(50000, 3) + Noise(90000, 4));
  struct Case {
    unsigned threads;
    int64_t budget;
  } cases[] = {{1, kPatchMemoryBudget}, {2, kPatchMemoryBudget}, {4, kPatchMemoryBudget},
               {4, 1} /* one segment at a time */, {3, 150000} /* some at once */};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, budget " << c.budget);
    TPatchDecoders decoders(c.threads, c.budget);
    const std::size_t a = Add(decoders, "a.dat", edited_, edited_.oldBytes);
    const std::size_t b = Add(decoders, "b.dat", grown, grown.oldBytes);
    // The two files' segments interleaved, as one batch may bring them.
    for (std::size_t k = 0; k < std::max(edited_.segments.size(), grown.segments.size()); ++k) {
      if (k < edited_.segments.size()) decoders.Decode(a, k, edited_.segments[k], edited_.patches[k]);
      if (k < grown.segments.size()) decoders.Decode(b, k, grown.segments[k], grown.patches[k]);
    }
    decoders.Finish();
    EXPECT_TRUE(decoders.Made(a));
    EXPECT_TRUE(decoders.Made(b));
    EXPECT_TRUE(ReadAll(Temporary("a.dat")) == edited_.newBytes);
    EXPECT_TRUE(ReadAll(Temporary("b.dat")) == grown.newBytes);
    EXPECT_EQ(decoders.FirstBytes(a), edited_.newBytes.substr(0, 4));
    EXPECT_EQ(ReadAll(temp_ / "a.dat"), edited_.oldBytes) << "the local copy is only read";
  }
}

// Each fault costs its own file, never the other one, and leaves no
// temporary behind.
TEST_F(PatchDecodeTest, AFaultCostsItsFileAndLeavesNoTemporary) {
  const Md5Digest wrong{};
  struct Case {
    const char* name;
    std::string local;
    bool spoilPatch, failMidway;
    const Md5Digest* expected;
  } cases[] = {
      {"a patch that does not decode", edited_.oldBytes, true, false, nullptr},
      {"a segment that never came", edited_.oldBytes, false, true, nullptr},
      {"a local copy shorter than its windows", edited_.oldBytes.substr(0, 100000), false, false, nullptr},
      {"a local copy of other bytes", Noise(300000, 9), false, false, nullptr},
      {"a file whose MD5 is not the listed one", edited_.oldBytes, false, false, &wrong},
  };
  for (unsigned threads : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      TPatchDecoders decoders(threads);
      const std::size_t bad = Add(decoders, "bad.dat", edited_, c.local, c.expected);
      const std::size_t good = Add(decoders, "good.dat", edited_, edited_.oldBytes);
      for (std::size_t k = 0; k < edited_.segments.size(); ++k) {
        std::string patch = edited_.patches[k];
        if (c.spoilPatch && k == 3) patch[patch.size() / 2] ^= 0x55;
        if (c.failMidway && k == 3)
          decoders.Fail(bad);
        else
          decoders.Decode(bad, k, edited_.segments[k], patch);
        decoders.Decode(good, k, edited_.segments[k], edited_.patches[k]);
      }
      decoders.Finish();
      EXPECT_FALSE(decoders.Made(bad));
      EXPECT_FALSE(fs::exists(Temporary("bad.dat")));
      EXPECT_TRUE(decoders.Made(good));
      EXPECT_TRUE(ReadAll(Temporary("good.dat")) == edited_.newBytes);
    }
  }
}

// Decoders dropped before Finish (a run that stops) leave no temporary.
TEST_F(PatchDecodeTest, AnUnfinishedFileLeavesNoTemporary) {
  {
    TPatchDecoders decoders(2);
    const std::size_t a = Add(decoders, "a.dat", edited_, edited_.oldBytes);
    for (std::size_t k = 0; k + 1 < edited_.segments.size(); ++k)
      decoders.Decode(a, k, edited_.segments[k], edited_.patches[k]);
    decoders.Finish();
    EXPECT_FALSE(decoders.Made(a));
  }
  EXPECT_FALSE(fs::exists(Temporary("a.dat")));
}

}  // namespace
