// The block finder on any bytes in pieces of any size: the blocks it cuts,
// each unpacked on its own, must give exactly what unpacking the whole
// stream gives, whenever each of them unpacks to its end alone.
#include <bzlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "Units/DownloaderThread/unpack/block_scanner.h"
#include "Units/DownloaderThread/unpack/block_streams.h"

namespace {

// A few bytes of bzip2 can stand for a lot: unpacking stops at this much.
constexpr std::size_t kMostOutput = 8 << 20;

enum class Unpacked { Whole, Failed, TooLarge };

// Whole when the stream unpacks to its end and its end is the last byte.
Unpacked UnpackStream(const std::string& stream, std::string& out) {
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return Unpacked::Failed;
  z.next_in = const_cast<char*>(stream.data());
  z.avail_in = static_cast<unsigned int>(stream.size());
  char buffer[65536];
  int result = BZ_OK;
  while (result == BZ_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = BZ2_bzDecompress(&z);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > kMostOutput) {
      BZ2_bzDecompressEnd(&z);
      return Unpacked::TooLarge;
    }
    if (result == BZ_OK && z.avail_in == 0 && z.avail_out != 0) break;  // wants more input
  }
  const bool whole = result == BZ_STREAM_END && z.avail_in == 0;
  BZ2_bzDecompressEnd(&z);
  return whole ? Unpacked::Whole : Unpacked::Failed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  TBz2BlockFinder finder;
  std::vector<Bz2BlockBits> blocks;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    finder.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), blocks);
  FUZZ_CHECK(!(finder.Failed() && finder.Ended()));
  for (const Bz2BlockBits& block : blocks)
    FUZZ_CHECK(block.bitLength >= 80 && block.bytes.size() == (block.bitLength + 7) / 8);
  if (!finder.Ended()) return 0;
  FUZZ_CHECK(finder.StreamBytes() <= bytes.size());

  std::string joined;
  uint32_t combined = 0;
  for (const Bz2BlockBits& block : blocks) {
    if (UnpackStream(Bz2StreamOf(finder.Level(), {&block}, block.crc), joined) != Unpacked::Whole) return 0;
    combined = CombineBlockCrc(combined, block.crc);
  }
  std::string whole;
  const Unpacked verdict = UnpackStream(bytes.substr(0, static_cast<std::size_t>(finder.StreamBytes())), whole);
  if (verdict == Unpacked::TooLarge) return 0;
  if (combined == finder.StoredCrc()) {
    FUZZ_CHECK(verdict == Unpacked::Whole && whole == joined);
  } else {
    FUZZ_CHECK(verdict == Unpacked::Failed);
  }
  return 0;
}
