// What a cut download leaves for the next run, and the block ends it is
// taken up from, on hostile bytes. The input read as a resume state: only a
// state that makes sense reads, and written back it reads the same. Then
// the input unpacked as a bzip2 stream by one decompressor that the block
// ends tracker feeds (in pieces of a size the first byte picks): the
// decompressor's outcome is the tracker's, the feed limit never passes what
// was scanned, block ends come in order, and going on from the last one
// gives the same rest of the output as the whole stream did.
#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "Units/DownloaderThread/resume/block_ends.h"
#include "Units/DownloaderThread/resume/resume_state.h"

namespace {

constexpr std::size_t kMostOutput = 1 << 22;

void ReadAsState(std::string_view text) {
  ResumeState state;
  if (!ReadResumeState(text, state)) return;
  FUZZ_CHECK(state.point.unpacked >= 1 && state.point.level >= '1' && state.point.level <= '9');
  FUZZ_CHECK(state.unpacked == File::kUnknownLength || state.point.unpacked <= state.unpacked);
  ResumeState again;
  FUZZ_CHECK(ReadResumeState(ResumeStateText(state), again));
  FUZZ_CHECK(ResumeStateText(again) == ResumeStateText(state));
}

struct Decoded {
  int result = BZ_OK;
  std::string output;
  std::vector<ResumePoint> points;
};

// `stream` through one decompressor as the launcher feeds it.
Decoded Decode(const std::string& stream, std::size_t piece, const ResumedStart* resumed = nullptr,
               int64_t fileBefore = 0) {
  Decoded d;
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return d;
  TBlockEnds ends;
  std::size_t skip = resumed ? resumed->skip : 0;
  ends.Start(resumed ? resumed->bitShift : 0, fileBefore - static_cast<int64_t>(skip));
  int64_t fed = 0, scanned = 0;
  for (std::size_t at = 0; at < stream.size() && d.result == BZ_OK; at += piece) {
    const std::size_t size = std::min(piece, stream.size() - at);
    ends.Scan(stream.data() + at, size);
    scanned += static_cast<int64_t>(size);
    for (;;) {
      const int64_t unpacked = static_cast<int64_t>(bz.total_out_lo32) + (int64_t{bz.total_out_hi32} << 32);
      if (d.result == BZ_OK && ends.Taken(fed, unpacked)) {
        const ResumePoint& point = *ends.Point();
        FUZZ_CHECK(d.points.empty() || (point.streamBit > d.points.back().streamBit &&
                                        point.unpacked > d.points.back().unpacked));
        d.points.push_back(point);
      }
      const int64_t limit = ends.FeedLimit();
      FUZZ_CHECK(limit <= scanned);
      if (d.result != BZ_OK || limit <= fed) break;
      bz.next_in = const_cast<char*>(stream.data() + fed);
      bz.avail_in = static_cast<unsigned int>(limit - fed);
      bool full = false;
      while (d.result == BZ_OK && (bz.avail_in > 0 || full) && d.output.size() < kMostOutput) {
        char out[65536];
        bz.next_out = out;
        bz.avail_out = sizeof out;
        d.result = BZ2_bzDecompress(&bz);
        full = bz.avail_out == 0;
        const std::size_t made = sizeof out - bz.avail_out, dropped = std::min(made, skip);
        skip -= dropped;
        d.output.append(out + dropped, made - dropped);
      }
      if (d.output.size() >= kMostOutput) d.result = BZ_MEM_ERROR;  // bigger outputs only cost time
      fed = limit;
    }
  }
  BZ2_bzDecompressEnd(&bz);
  return d;
}

void UnpackAsStream(std::string_view input) {
  if (input.empty()) return;
  // Tiny pieces put markers across their ends; larger ones are the usual.
  const auto pick = static_cast<unsigned char>(input[0]);
  const std::size_t piece = pick < 128 ? pick % 32 + 1 : (pick % 32 + 1) * 512;
  const std::string stream(input.substr(1));
  const Decoded whole = Decode(stream, piece);
  // Fed whole, the decompressor says what it says of the bytes.
  const Decoded once = Decode(stream, stream.size() + 1);
  FUZZ_CHECK(once.result == whole.result && once.output == whole.output);
  if (whole.result != BZ_STREAM_END || whole.points.empty()) return;
  const ResumePoint& point = whole.points.back();
  FUZZ_CHECK(point.unpacked <= static_cast<int64_t>(whole.output.size()));
  const auto from = static_cast<std::size_t>(point.RangeStart());
  FUZZ_CHECK(from < stream.size());
  const ResumedStart start = ResumeStreamAt(point, stream[from]);
  if (start.bytes.empty()) return;
  const Decoded rest = Decode(start.bytes + stream.substr(from + 1), piece, &start, point.unpacked);
  FUZZ_CHECK(rest.result == BZ_STREAM_END);
  FUZZ_CHECK(rest.output == whole.output.substr(static_cast<std::size_t>(point.unpacked)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadAsState(input);
  UnpackAsStream(input);
  return 0;
}
