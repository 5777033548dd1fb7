// The patch index: for a file of files.xml, the patches that turn an older
// version of it (known by its MD5) into the listed one. The publish tool
// writes it; files.xml's header names it by its SHA-256 and gives its exact
// length, so the list's signature covers it, a launcher reads no more of an
// answer than that length, and each patch it names is checked before a
// decoder sees it.
//
// Text, one record a line, read with bounds on every number:
//
//   patch-index 1
//   file <old md5> <new md5> <new length> <segments> <bytes>:<path>
//   segment <output offset> <output length> <old offset> <old length> <patch size> <patch sha256>
//   ...
//
// The path is the list's own spelling (UTF-8, backslashes). A file's
// segments cover its new bytes in order; each is one patch object, decoded
// against a window of the old file, so memory never grows with the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Units/DownloaderThread/list/entry.h"

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256Of(std::string_view bytes);
// SHA-256 of bytes that arrive in pieces.
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;
  void Update(std::string_view bytes);
  Sha256Digest Final();

 private:
  void* context_;  // EVP_MD_CTX
};
std::string Sha256ToHex(const Sha256Digest& digest);
// 64 hexadecimal digits of either case, nothing more.
[[nodiscard]] bool DecodeSha256(std::string_view text, Sha256Digest& digest);

// The layout publish makes: files up to kPatchSegmentBytes are patched as
// one segment, longer ones in segments of that much output. The old bytes a
// segment may refer to are its own range of the old file and a margin on
// each side, or the first kPatchSegmentWindowBytes of the old file for a
// file of one segment. A launcher decodes a segment with its window and its
// output in memory at once (24 MiB and the patch), so that a run stays
// under 64 MiB.
inline constexpr int64_t kPatchSegmentBytes = int64_t{8} << 20;
inline constexpr int64_t kPatchWindowMargin = int64_t{4} << 20;
inline constexpr int64_t kPatchSegmentWindowBytes = kPatchSegmentBytes + 2 * kPatchWindowMargin;
// What a launcher accepts in an index: the segments older publishes made
// (files up to 32 MiB in one segment against a window of up to 48 MiB,
// longer ones in segments of 16 MiB) as well as today's.
inline constexpr int64_t kMaxSegmentBytes = int64_t{32} << 20;
inline constexpr int64_t kMaxPatchWindowBytes = int64_t{48} << 20;
// The longest index a launcher reads, as for files.xml: the most a list may
// promise, and the most read under a list of an older publish, which
// promises no length.
inline constexpr int64_t kMaxPatchIndexBytes = int64_t{256} << 20;
// A record's path is longer than any the list can name (8,190 UTF-16 units,
// at most three bytes each in UTF-8): a reader never waits on more.
inline constexpr int64_t kMaxPatchPathBytes = int64_t{32} << 10;

struct PatchSegment {
  int64_t outputOffset = 0, outputLength = 0;
  int64_t oldOffset = 0, oldLength = 0;
  int64_t patchSize = 0;
  Sha256Digest digest{};
  bool operator==(const PatchSegment&) const = default;
};

struct PatchEntry {
  std::string path;
  Md5Digest oldHash{}, newHash{};
  int64_t newLength = 0;
  std::vector<PatchSegment> segments;
  int64_t PatchBytes() const;
  bool operator==(const PatchEntry&) const = default;
};

// Where a segment's old window and output lie, before any patch is made.
struct SegmentRange {
  int64_t outputOffset, outputLength, oldOffset, oldLength;
};
std::vector<SegmentRange> PatchLayout(int64_t oldLength, int64_t newLength);

// A segment's object, beside files.xml: named by the new and old digests,
// the segment and the patch's own SHA-256, so it never changes once
// published and a cache may keep it for ever.
std::string PatchObjectName(const Md5Digest& newHash, const Md5Digest& oldHash, std::size_t segment,
                            const Sha256Digest& digest);
std::string PatchObjectName(const PatchEntry& entry, std::size_t segment);
// The index's name, as files.xml's header gives it.
std::string PatchIndexName(const Sha256Digest& digest);
// The digest a header's name carries; false for any other name, so a list
// cannot send the launcher elsewhere.
[[nodiscard]] bool ParsePatchIndexName(std::string_view name, Sha256Digest& digest);

std::string PatchIndexText(const std::vector<PatchEntry>& entries);
// Empty, or why the text is no index: every record checked (digests,
// numbers in range, segments that cover the new length in order, windows and
// patches within their bounds), as TPatchIndexReader (patch_index_reader.h)
// checks it. On failure `entries` holds nothing.
[[nodiscard]] std::string ReadPatchIndex(std::string_view text, std::vector<PatchEntry>& entries);
