// The patch path from a hostile server: the input read as a patch index
// (which must only give records within its bounds, and read back the same
// once written), and as a patch decoded against a fixed old window into the
// length it promises (within the largest segment) and into a fixed one. A
// decoder may fail; it must never write past its output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zstd.h>

#include "tests/fuzz/fuzz_support.h"
#include "Units/DownloaderThread/patch/patch_codec.h"
#include "Units/DownloaderThread/patch/patch_index.h"

namespace {

const std::string& OldWindow() {
  static const std::string window = PatchOldWindow();
  return window;
}

void ReadAsIndex(std::string_view text) {
  std::vector<PatchEntry> entries;
  if (!ReadPatchIndex(text, entries).empty()) {
    FUZZ_CHECK(entries.empty());
    return;
  }
  for (const PatchEntry& entry : entries) {
    int64_t covered = 0;
    for (const PatchSegment& segment : entry.segments) {
      FUZZ_CHECK(segment.outputOffset == covered && segment.outputLength > 0);
      FUZZ_CHECK(segment.outputLength <= kSingleSegmentBytes && segment.oldLength <= kMaxPatchWindowBytes);
      covered += segment.outputLength;
    }
    FUZZ_CHECK(covered == entry.newLength && entry.oldHash != entry.newHash);
  }
  std::vector<PatchEntry> again;
  FUZZ_CHECK(ReadPatchIndex(PatchIndexText(entries), again).empty() && again == entries);
}

void DecodeAsPatch(std::string_view patch) {
  const unsigned long long promised = ZSTD_getFrameContentSize(patch.data(), patch.size());
  for (const unsigned long long length : {promised, 4096ull}) {
    if (length > (1u << 20)) continue;  // bigger outputs only cost the fuzzer time
    std::vector<char> output(length + 1, '\x5a');
    (void)ApplyPatch(OldWindow(), patch, output.data(), static_cast<int64_t>(length));
    FUZZ_CHECK(output[length] == '\x5a');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadAsIndex(input);
  DecodeAsPatch(input);
  return 0;
}
