#include "Units/DownloaderThread/unpack/block_scanner.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bz2_samples.h"
#include "Units/DownloaderThread/unpack/block_streams.h"

namespace {

// The whole output of a bzip2 stream, or "error N".
std::string Unpack(const std::string& stream, std::size_t room) {
  std::string out(room + 1, '\0');
  unsigned int length = static_cast<unsigned int>(out.size());
  const int result = BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(stream.data()),
                                                static_cast<unsigned int>(stream.size()), 0, 0);
  if (result != BZ_OK) return "error " + std::to_string(result);
  out.resize(length);
  return out;
}

struct Found {
  std::vector<Bz2BlockBits> blocks;
  TBz2BlockFinder finder;
};

// Feeds the bytes in pieces of the given sizes, in turn.
void FeedInPieces(Found& found, const std::string& bytes, const std::vector<std::size_t>& pieces) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t size = std::min(pieces[i % pieces.size()], bytes.size() - at);
    found.finder.Feed(bytes.data() + at, size, found.blocks);
    at += size;
  }
}

// Every block made a stream of its own unpacks to its part of the input,
// whatever the pieces the stream arrives in; the blocks' CRCs combine to the
// one the stream's end stores, and the stream's length is found exactly even
// with bytes after it.
TEST(Bz2BlockFinder, CutsAStreamIntoBlocksThatUnpackAlone) {
  const std::string input = Bz2SampleText(650000, 7);
  const std::string packed = Bz2Pack(input);
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;
    std::string after;
  } cases[] = {
      {"whole", {packed.size()}, ""},
      {"byte by byte", {1}, ""},
      {"odd pieces", {7, 4096, 3, 16384}, ""},
      {"followed by other bytes", {1000}, "BZh9 and more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Found found;
    FeedInPieces(found, packed + c.after, c.pieces);
    ASSERT_FALSE(found.finder.Failed());
    ASSERT_TRUE(found.finder.Ended());
    EXPECT_EQ(found.finder.StreamBytes(), packed.size());
    EXPECT_EQ(found.finder.Level(), '1');
    ASSERT_GE(found.blocks.size(), 6u);
    std::string joined;
    uint32_t combined = 0;
    for (const Bz2BlockBits& block : found.blocks) {
      joined += Unpack(Bz2StreamOf('1', {&block}, block.crc), 200000);
      combined = CombineBlockCrc(combined, block.crc);
    }
    EXPECT_TRUE(joined == input) << joined.substr(0, 40);
    EXPECT_EQ(combined, found.finder.StoredCrc());
  }
}

// Blocks joined back to back make one stream again: a magic number found
// inside a block's data is undone this way.
TEST(Bz2BlockFinder, AdjacentBlocksJoinIntoOneStream) {
  const std::string input = Bz2SampleText(320000, 3);
  Found found;
  FeedInPieces(found, Bz2Pack(input), {999});
  ASSERT_GE(found.blocks.size(), 3u);
  std::vector<const Bz2BlockBits*> all;
  uint32_t combined = 0;
  for (const Bz2BlockBits& block : found.blocks) {
    all.push_back(&block);
    combined = CombineBlockCrc(combined, block.crc);
  }
  EXPECT_TRUE(Unpack(Bz2StreamOf('1', all, combined), 400000) == input);
  // The wrong CRC for the joined blocks is what a false cut would give.
  EXPECT_EQ(Unpack(Bz2StreamOf('1', all, found.blocks[0].crc), 400000), "error " + std::to_string(BZ_DATA_ERROR));
}

// A decompressor resumed at any block, or at the end marker, with the CRCs of
// the blocks before it unpacks the rest of the stream's own bytes to the
// rest of the input and accepts the stream's stored CRC; given the wrong
// CRC, the stream's end refuses it.
TEST(Bz2BlockFinder, ResumesAStreamAtAnyMarker) {
  const std::string input = Bz2SampleText(650000, 11);
  const std::string packed = Bz2Pack(input, 2);
  Found found;
  FeedInPieces(found, packed, {packed.size()});
  ASSERT_GE(found.blocks.size(), 3u);
  std::vector<uint64_t> markers;
  std::vector<uint32_t> before = {0};
  std::vector<std::size_t> output = {0};
  for (const Bz2BlockBits& block : found.blocks) {
    markers.push_back(block.startBit);
    before.push_back(CombineBlockCrc(before.back(), block.crc));
    output.push_back(output.back() + Unpack(Bz2StreamOf('2', {&block}, block.crc), 250000).size());
  }
  markers.push_back(found.finder.OpenBit());  // the end marker
  for (std::size_t k = 0; k < markers.size(); ++k) {
    SCOPED_TRACE(k);
    const uint64_t at = markers[k];
    for (const bool rightCrc : {true, false}) {
      Bz2Resume resume = Bz2ResumeAt('2', before[k] ^ (rightCrc ? 0 : 1), static_cast<unsigned>(at % 8));
      ASSERT_FALSE(resume.bytes.empty());
      std::string stream = resume.bytes;
      std::size_t from = static_cast<std::size_t>(at / 8);
      if (at % 8 != 0)
        stream.back() = static_cast<char>(stream.back() | (packed[from++] & (0xFF >> (at % 8))));
      stream += packed.substr(from);
      const std::string rest = Unpack(stream, input.size() + resume.unpackedLength);
      if (!rightCrc) {
        EXPECT_EQ(rest, "error " + std::to_string(BZ_DATA_ERROR));
        continue;
      }
      ASSERT_GE(rest.size(), resume.unpackedLength) << rest;
      EXPECT_TRUE(rest.substr(resume.unpackedLength) == input.substr(output[k]));
    }
  }
  // Any CRC reaches any position within a byte.
  for (const uint32_t crc : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu, 0x12345678u, 0x80000000u})
    for (unsigned bit = 0; bit < 8; ++bit) EXPECT_FALSE(Bz2ResumeAt('9', crc, bit).bytes.empty()) << crc << " " << bit;
  // The end marker and the stored CRC are the stream's last 80 bits.
  EXPECT_EQ((found.finder.OpenBit() + 80 + 7) / 8, found.finder.StreamBytes());
}

TEST(Bz2BlockFinder, StreamsThatAreNotWholeOrNotBzip2) {
  const std::string packed = Bz2Pack(Bz2SampleText(250000, 5), 9);
  const std::string empty = Bz2Pack("", 9);
  struct Case {
    const char* what;
    std::string bytes;
    bool failed, ended;
    std::size_t blocks;
  } cases[] = {
      {"empty stream: no blocks", empty, false, true, 0},
      {"one block", packed, false, true, 1},
      {"cut inside the end marker's CRC", packed.substr(0, packed.size() - 2), false, false, 1},
      {"cut inside the only block", packed.substr(0, packed.size() / 2), false, false, 0},
      {"not bzip2", "<html>not found</html>", true, false, 0},
      {"block size digit 0", "BZh0" + packed.substr(4), true, false, 0},
      {"no marker after the header", "BZh9" + std::string(20, 'x'), true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Found found;
    FeedInPieces(found, c.bytes, {5});
    EXPECT_EQ(found.finder.Failed(), c.failed);
    EXPECT_EQ(found.finder.Ended(), c.ended);
    EXPECT_EQ(found.blocks.size(), c.blocks);
  }
  Found whole;
  FeedInPieces(whole, empty, {1});
  EXPECT_EQ(whole.finder.StoredCrc(), 0u);
  EXPECT_EQ(whole.finder.StreamBytes(), empty.size());
}

}  // namespace
