// The patch path from a hostile server: the input read as a patch index
// (which must only give records within its bounds, and read back the same
// once written; read as it arrives, in pieces, keeping only some files,
// it must give the same reason and the same records), and as a patch decoded against a fixed old window into the
// length it promises (within the largest segment) and into a fixed one. A
// decoder may fail; it must never write past its output.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <zstd.h>

#include "tests/fuzz/fuzz_support.h"
#include "Units/DownloaderThread/patch/patch_codec.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/patch/patch_index_reader.h"

namespace {

const std::string& OldWindow() {
  static const std::string window = PatchOldWindow();
  return window;
}

// In three pieces cut where the text's first bytes say, keeping every
// other file record.
void ReadAsArriving(std::string_view text, const std::string& reason, const std::vector<PatchEntry>& entries) {
  const std::size_t first = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  const std::size_t second = first + (text.size() > 1 ? static_cast<unsigned char>(text[1]) * 7 : 0);
  std::size_t asked = 0;
  TPatchIndexReader reader([&asked](std::string_view, const Md5Digest&, const Md5Digest&) { return asked++ % 2 == 0; });
  bool read = true;
  for (const auto& [from, to] : {std::pair{std::size_t{0}, first}, {first, second}, {second, text.size()}})
    if (read && from < text.size()) read = reader.Append(text.substr(from, std::min(to, text.size()) - from));
  const std::string error = read ? reader.Finish() : reader.Error();
  FUZZ_CHECK(error == reason);
  const PatchIndex index = reader.Take();
  if (!reason.empty()) {
    FUZZ_CHECK(index.Records().empty());
    return;
  }
  FUZZ_CHECK(index.Records().size() == (entries.size() + 1) / 2);
  for (std::size_t i = 0; i < index.Records().size(); ++i)
    FUZZ_CHECK(index.Entry(index.Records()[i]) == entries[2 * i]);
}

void ReadAsIndex(std::string_view text) {
  std::vector<PatchEntry> entries;
  const std::string reason = ReadPatchIndex(text, entries);
  ReadAsArriving(text, reason, entries);
  if (!reason.empty()) {
    FUZZ_CHECK(entries.empty());
    return;
  }
  for (const PatchEntry& entry : entries) {
    int64_t covered = 0;
    for (const PatchSegment& segment : entry.segments) {
      FUZZ_CHECK(segment.outputOffset == covered && segment.outputLength > 0);
      FUZZ_CHECK(segment.outputLength <= kMaxSegmentBytes && segment.oldLength <= kMaxPatchWindowBytes);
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
