#include "Units/DownloaderThread/resume/block_ends.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bz2_samples.h"
#include "Units/DownloaderThread/unpack/block_scanner.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

// A block end met on the way, with the file's digest up to it.
struct Stop {
  ResumePoint point;
  TMd5 md5;
};

// One decompressor driven as the launcher drives it: each piece is scanned,
// then given as far as the feed limit allows, one block end at a time, and
// where it stands is told after every step.
class TrackedDecode {
 public:
  // A resumed stream: its first `skip` output bytes are not the file's; the
  // digest goes on from `md5`.
  explicit TrackedDecode(int64_t bitShift = 0, int64_t unpackedShift = 0, std::size_t skip = 0, TMd5 md5 = {})
      : md5_(std::move(md5)), skip_(skip) {
    BZ2_bzDecompressInit(&stream_, 0, 0);
    ends_.Start(bitShift, unpackedShift);
  }
  ~TrackedDecode() { BZ2_bzDecompressEnd(&stream_); }

  void Feed(const std::string& piece) {
    held_ += piece;
    ends_.Scan(piece.data(), piece.size());
    for (;;) {
      const int64_t unpacked = static_cast<int64_t>(stream_.total_out_lo32) + (int64_t{stream_.total_out_hi32} << 32);
      if (result_ == BZ_OK && ends_.Taken(fed_, unpacked)) stops.push_back({*ends_.Point(), md5_});
      const int64_t limit = ends_.FeedLimit();
      if (result_ != BZ_OK || limit <= fed_) break;
      stream_.next_in = held_.data() + (fed_ - heldFrom_);
      stream_.avail_in = static_cast<unsigned int>(limit - fed_);
      bool full = false;
      while (result_ == BZ_OK && (stream_.avail_in > 0 || full)) {
        char out[65536];
        stream_.next_out = out;
        stream_.avail_out = sizeof out;
        result_ = BZ2_bzDecompress(&stream_);
        full = stream_.avail_out == 0;
        Keep(out, sizeof out - stream_.avail_out);
      }
      fed_ = limit;
    }
    held_.erase(0, static_cast<std::size_t>(fed_ - heldFrom_));
    heldFrom_ = fed_;
  }
  void FeedInPieces(const std::string& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) Feed(bytes.substr(at, piece));
  }

  int Result() const { return result_; }
  Md5Digest Digest() { return md5_.Final(); }
  std::string output;
  std::vector<Stop> stops;

 private:
  void Keep(const char* data, std::size_t size) {
    const std::size_t skipped = std::min(size, skip_);
    skip_ -= skipped;
    output.append(data + skipped, size - skipped);
    md5_.Update(data + skipped, size - skipped);
  }

  bz_stream stream_{};
  TBlockEnds ends_;
  TMd5 md5_;
  std::size_t skip_;
  int result_ = BZ_OK;
  std::string held_;
  int64_t heldFrom_ = 0, fed_ = 0;
};

Md5Digest DigestOf(const std::string& bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.Final();
}

uint32_t BitsAt(const std::string& bytes, uint64_t bit, unsigned count) {
  uint32_t value = 0;
  for (uint64_t b = bit; b < bit + count; ++b)
    value = value << 1 | (static_cast<unsigned char>(bytes[b / 8]) >> (7 - b % 8) & 1);
  return value;
}

struct Sample {
  const char* what;
  std::string input;
  int level;
};

std::vector<Sample> Samples() {
  return {
      {"text in 100 kB blocks", Bz2SampleText(1200000, 3), 1},
      {"text in 900 kB blocks", Bz2SampleText(2500000, 4), 9},
      {"a block's magic number inside every block", Bz2Drawn(kBz2BlockMagicAlphabet, 450000, 5), 1},
      {"the end marker inside every block", Bz2Drawn(kBz2EndMagicAlphabet, 450000, 6), 1},
      {"one block", Bz2SampleText(50000, 7), 1},
  };
}

// Every block's end is met, whatever the pieces; a marker's bits inside a
// block's data end nothing; the decompressor's outcome is its own.
TEST(BlockEnds, MeetsEveryBlockEndAndNothingElse) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.what);
    const std::string packed = Bz2Pack(sample.input, sample.level);
    TBz2BlockFinder finder;
    std::vector<Bz2BlockBits> found;
    finder.Feed(packed.data(), packed.size(), found);
    for (const std::size_t piece : {std::size_t{7}, std::size_t{16384}, packed.size()}) {
      SCOPED_TRACE(piece);
      TrackedDecode decode;
      decode.FeedInPieces(packed, piece);
      EXPECT_EQ(decode.Result(), BZ_STREAM_END);
      EXPECT_TRUE(decode.output == sample.input);
      ASSERT_FALSE(decode.stops.empty());
      // The last is the end marker, after the whole file: the stream's last
      // 80 bits, its own CRC among them.
      const ResumePoint& end = decode.stops.back().point;
      EXPECT_EQ((end.streamBit + 80 + 7) / 8, packed.size());
      EXPECT_EQ(end.unpacked, static_cast<int64_t>(sample.input.size()));
      EXPECT_EQ(end.combinedCrc, BitsAt(packed, end.streamBit + 48, 32));
      for (std::size_t k = 1; k < decode.stops.size(); ++k)
        EXPECT_LT(decode.stops[k - 1].point.unpacked, decode.stops[k].point.unpacked);
      // Without markers inside the data, the finder's blocks are the blocks.
      if (sample.input[0] == 'w') {
        ASSERT_EQ(decode.stops.size(), found.size());
        for (std::size_t k = 1; k < found.size(); ++k) EXPECT_EQ(decode.stops[k - 1].point.streamBit, found[k].startBit);
      }
    }
  }
}

// An object cut anywhere goes on from the last block end met before the
// cut: the new stream (the made-up start and the object's bytes from there)
// unpacks to the rest of the file, the digest comes out right, and what is
// asked for again is at most a block and the few bytes held back.
TEST(BlockEnds, ACutObjectGoesOnFromItsLastBlockEnd) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.what);
    const std::string packed = Bz2Pack(sample.input, sample.level);
    TrackedDecode whole;
    whole.FeedInPieces(packed, 16384);
    int64_t largestBlock = whole.stops.front().point.RangeStart();
    for (std::size_t k = 1; k < whole.stops.size(); ++k)
      largestBlock = std::max(largestBlock, whole.stops[k].point.RangeStart() - whole.stops[k - 1].point.RangeStart());
    std::vector<std::size_t> cuts = {2, 4, 11, packed.size() - 10, packed.size() - 1};
    for (std::size_t k = 1; k < 12; ++k) cuts.push_back(packed.size() * k / 12);
    for (const std::size_t cut : cuts) {
      SCOPED_TRACE(cut);
      TrackedDecode first;
      first.FeedInPieces(packed.substr(0, cut), 16384);
      ASSERT_EQ(first.Result(), BZ_OK);
      if (first.stops.empty()) {
        // Nothing to go on from: the object is asked for again whole.
        EXPECT_LE(static_cast<int64_t>(cut), largestBlock + 5);
        continue;
      }
      const Stop& stop = first.stops.back();
      EXPECT_LE(static_cast<int64_t>(cut) - stop.point.RangeStart(), largestBlock + 5);
      EXPECT_TRUE(first.output.substr(0, static_cast<std::size_t>(stop.point.unpacked)) ==
                  sample.input.substr(0, static_cast<std::size_t>(stop.point.unpacked)));
      const auto from = static_cast<std::size_t>(stop.point.RangeStart());
      const ResumedStart start = ResumeStreamAt(stop.point, packed[from]);
      ASSERT_FALSE(start.bytes.empty());
      TrackedDecode rest(start.bitShift, stop.point.unpacked - static_cast<int64_t>(start.skip), start.skip, stop.md5);
      rest.FeedInPieces(start.bytes + packed.substr(from + 1), 16384);
      EXPECT_EQ(rest.Result(), BZ_STREAM_END);
      EXPECT_TRUE(rest.output == sample.input.substr(static_cast<std::size_t>(stop.point.unpacked)));
      EXPECT_EQ(rest.Digest(), DigestOf(sample.input));
      // The resumed stream meets the same block ends, counted as the
      // object's: a second cut goes on from them the same way.
      std::size_t k = 0;
      while (k < whole.stops.size() && whole.stops[k].point.streamBit != stop.point.streamBit) ++k;
      ASSERT_EQ(rest.stops.size(), whole.stops.size() - k);
      for (std::size_t j = 0; j < rest.stops.size(); ++j) {
        EXPECT_EQ(rest.stops[j].point.streamBit, whole.stops[k + j].point.streamBit);
        EXPECT_EQ(rest.stops[j].point.combinedCrc, whole.stops[k + j].point.combinedCrc);
        EXPECT_EQ(rest.stops[j].point.unpacked, whole.stops[k + j].point.unpacked);
      }
    }
  }
}

// What is not a bzip2 stream is given to the decompressor at once, which
// refuses it as before.
TEST(BlockEnds, HoldsNothingBackOfWhatIsNoBzip2Stream) {
  for (const char* bytes : {"<html>not found</html>", "BZh0abcdefgh"}) {
    TrackedDecode decode;
    decode.Feed(bytes);
    EXPECT_EQ(decode.Result(), BZ_DATA_ERROR_MAGIC) << bytes;
    EXPECT_TRUE(decode.stops.empty());
  }
}

}  // namespace
