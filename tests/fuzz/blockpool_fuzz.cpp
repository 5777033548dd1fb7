// Any bytes as one object unpacked on a pool, once with the block decoders
// and once with one decompressor: the outcome, its code, the piece a box
// would show and the file kept must be the same.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/unpack_alone.h"

// Input: a piece size byte, a mode byte (bit 0: the object is cut by the
// list's size; bits 1-7: its listed length in 16 KiB, 0 for none), then the
// object's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::filesystem::path folder = [] {
    const auto path = std::filesystem::temp_directory_path() / ("blockpool-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  UnpackAloneJob job;
  job.pieces = {static_cast<std::size_t>(data[0]) * 64 + 1};
  job.sized = data[1] & 1;
  job.listed = (data[1] >> 1) == 0 ? -1 : int64_t{data[1] >> 1} * 16384;
  job.bytes.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  const UnpackAloneResult apart = UnpackAlone(job, true, folder);
  const UnpackAloneResult one = UnpackAlone(job, false, folder);
  FUZZ_CHECK(apart.SameOutcome(one));
  FUZZ_CHECK(one.blocksApart == 0);
  return 0;
}
