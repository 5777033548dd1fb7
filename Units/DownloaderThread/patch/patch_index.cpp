/*
 * Computes how a new file version is split into patch segments, builds the names of patch objects
 * and indexes, and converts the index to and from text. Reading works on a string_view that
 * shrinks from the front: each helper checks one field and its separator, removes them and leaves
 * the rest to the next. ReadPatchIndex hands the view to TakeEntry for each file, which hands it
 * to TakeSegment for each of that file's segments. PatchIndexText writes the same fields in the
 * same order, so a change of format has to be made on both sides.
 */
#include "Units/DownloaderThread/patch/patch_index.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>

#include "Units/DownloaderThread/unpack/codec.h"

namespace {

constexpr std::string_view kFirstLine = "patch-index 1\n";
constexpr std::string_view kObjectFolder = "patches/";
constexpr std::string_view kIndexSuffix = ".index";
// A patch is never much larger than its output: zstd's worst case is the
// output stored, with a few bytes per block of framing.
int64_t PatchSizeBound(int64_t outputLength) { return outputLength + outputLength / 128 + 65536; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads a number of at most 18 digits (no sign) and the one separator after it.
bool TakeNumber(std::string_view& text, int64_t& value, char separator) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Eighteen digits stay below the int64_t maximum (about 9.2 * 10^18), so from_chars cannot
  // overflow and its result needs no check. The end-of-text test must come before text[digits] is
  // read.
  if (digits == 0 || digits > 18 || digits == text.size() || text[digits] != separator) return false;
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits + 1);
  return true;
}

// On a mismatch the view is left as it was; text shorter than the word is a mismatch too, because
// substr clamps.
bool TakeWord(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

bool TakeMd5(std::string_view& text, Md5Digest& digest) {
  if (text.size() < 33 || text[32] != ' ' || !std::all_of(text.begin(), text.begin() + 32, IsHexDigit) ||
      !DecodeHash(text.substr(0, 32), digest))
    return false;
  text.remove_prefix(33);
  return true;
}

bool TakeSha256(std::string_view& text, Sha256Digest& digest, char separator) {
  if (text.size() < 65 || text[64] != separator || !DecodeSha256(text.substr(0, 64), digest)) return false;
  text.remove_prefix(65);
  return true;
}

// One "segment" line; `expectedOffset` is where the previous one ended.
std::string TakeSegment(std::string_view& text, int64_t expectedOffset, int64_t newLength, PatchSegment& segment) {
  // The || chain stops at the first field that fails, which can leave the segment half filled;
  // ReadPatchIndex then drops every entry.
  if (!TakeWord(text, "segment ") || !TakeNumber(text, segment.outputOffset, ' ') ||
      !TakeNumber(text, segment.outputLength, ' ') || !TakeNumber(text, segment.oldOffset, ' ') ||
      !TakeNumber(text, segment.oldLength, ' ') || !TakeNumber(text, segment.patchSize, ' ') ||
      !TakeSha256(text, segment.digest, '\n'))
    return "a segment record is damaged";
  // Because this equals the bytes covered so far, which TakeEntry keeps below newLength, the
  // subtraction in the next check is always positive.
  if (segment.outputOffset != expectedOffset) return "the segments do not follow each other";
  if (segment.outputLength <= 0 || segment.outputLength > kSingleSegmentBytes ||
      segment.outputLength > newLength - segment.outputOffset)
    return "a segment's output is out of range";
  // Zero is allowed and means an empty window. The old offset is not checked against the old file,
  // whose length the index does not carry; PatchOneFile fails when it cannot read the whole
  // window.
  if (segment.oldLength > kMaxPatchWindowBytes) return "a segment's window of the old file is too large";
  // For 16 MiB of output the bound is 16777216 + 131072 + 65536 = 16973824 bytes. PatchOneFile
  // later uses patchSize as its download cap.
  if (segment.patchSize <= 0 || segment.patchSize > PatchSizeBound(segment.outputLength))
    return "a segment's patch size is out of range";
  return {};
}

std::string TakeEntry(std::string_view& text, PatchEntry& entry) {
  int64_t count = 0, pathBytes = 0;
  if (!TakeWord(text, "file ") || !TakeMd5(text, entry.oldHash) || !TakeMd5(text, entry.newHash) ||
      !TakeNumber(text, entry.newLength, ' ') || !TakeNumber(text, count, ' ') || !TakeNumber(text, pathBytes, ':'))
    return "a file record is damaged";
  // The path is taken by its byte count, so it may hold spaces: "7:a\b.txt" and a newline. Using
  // >= keeps the newline's position inside the text.
  if (pathBytes == 0 || static_cast<uint64_t>(pathBytes) >= text.size() ||
      text[static_cast<std::size_t>(pathBytes)] != '\n')
    return "a file record's path is damaged";
  entry.path = std::string(text.substr(0, static_cast<std::size_t>(pathBytes)));
  text.remove_prefix(static_cast<std::size_t>(pathBytes) + 1);
  if (entry.oldHash == entry.newHash) return "a patch leads from a version to itself";
  if (entry.newLength <= 0 || count <= 0) return "a file record has no segments";
  // No reservation by the count: a record may claim more than the text has.
  int64_t covered = 0;
  for (int64_t k = 0; k < count; ++k) {
    // Each accepted segment adds at least one byte, so the loop ends by the time the new length is
    // covered, however large the claimed count.
    if (covered == entry.newLength) return "a file record claims more segments than its length needs";
    PatchSegment& segment = entry.segments.emplace_back();
    if (std::string error = TakeSegment(text, covered, entry.newLength, segment); !error.empty()) return error;
    covered += segment.outputLength;
  }
  if (covered != entry.newLength) return "the segments do not cover the new length";
  return {};
}

}  // namespace

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string Sha256ToHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

bool DecodeSha256(std::string_view text, Sha256Digest& digest) {
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), IsHexDigit)) return false;
  // Setting bit 0x20 turns A-F into a-f, which is valid only after the digit check above: "3B"
  // gives 3 << 4 | 11 = 59.
  const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(value(text[2 * i]) << 4 | value(text[2 * i + 1]));
  return true;
}

int64_t PatchEntry::PatchBytes() const {
  int64_t total = 0;
  for (const PatchSegment& segment : segments) total += segment.patchSize;
  return total;
}

// With old and new both 40 MiB, the outputs start at 0, 16 and 32 MiB and the windows are 0-24,
// 8-40 and 24-40 MiB. No window here exceeds 8 + 16 + 8 = 32 MiB.
std::vector<SegmentRange> PatchLayout(int64_t oldLength, int64_t newLength) {
  if (newLength <= kSingleSegmentBytes) return {{0, newLength, 0, std::min(oldLength, kMaxPatchWindowBytes)}};
  std::vector<SegmentRange> layout;
  for (int64_t offset = 0; offset < newLength; offset += kPatchSegmentBytes) {
    const int64_t length = std::min(kPatchSegmentBytes, newLength - offset);
    // Clamping to oldLength gives an empty window, not a negative length, when the old file ends
    // before the window would start.
    const int64_t from = std::min(oldLength, std::max<int64_t>(0, offset - kPatchWindowMargin));
    const int64_t to = std::min(oldLength, offset + length + kPatchWindowMargin);
    layout.push_back({offset, length, from, to - from});
  }
  return layout;
}

// The segment must be a valid index into entry.segments, with its digest already set; neither is
// checked here.
std::string PatchObjectName(const PatchEntry& entry, std::size_t segment) {
  return std::string(kObjectFolder) + DigestToHex(entry.newHash) + "-" + DigestToHex(entry.oldHash) + "-" +
         std::to_string(segment) + "-" + Sha256ToHex(entry.segments[segment].digest) + ".zpatch";
}

std::string PatchIndexName(const Sha256Digest& digest) {
  return std::string(kObjectFolder) + Sha256ToHex(digest) + std::string(kIndexSuffix);
}

bool ParsePatchIndexName(std::string_view name, Sha256Digest& digest) {
  // The length test must come first, since substr(64) throws on a shorter name.
  if (!TakeWord(name, kObjectFolder) || name.size() != 64 + kIndexSuffix.size() ||
      name.substr(64) != kIndexSuffix)
    return false;
  return DecodeSha256(name.substr(0, 64), digest);
}

std::string PatchIndexText(const std::vector<PatchEntry>& entries) {
  std::string text(kFirstLine);
  for (const PatchEntry& entry : entries) {
    // The count before the colon is in bytes, not characters, as TakeEntry expects.
    text += "file " + DigestToHex(entry.oldHash) + " " + DigestToHex(entry.newHash) + " " +
            std::to_string(entry.newLength) + " " + std::to_string(entry.segments.size()) + " " +
            std::to_string(entry.path.size()) + ":" + entry.path + "\n";
    for (const PatchSegment& segment : entry.segments) {
      text += "segment " + std::to_string(segment.outputOffset) + " " + std::to_string(segment.outputLength) + " " +
              std::to_string(segment.oldOffset) + " " + std::to_string(segment.oldLength) + " " +
              std::to_string(segment.patchSize) + " " + Sha256ToHex(segment.digest) + "\n";
    }
  }
  return text;
}

std::string ReadPatchIndex(std::string_view text, std::vector<PatchEntry>& entries) {
  entries.clear();
  if (static_cast<int64_t>(text.size()) > kMaxPatchIndexBytes) return "the patch index is too long";
  if (!TakeWord(text, kFirstLine)) return "not a patch index";
  // An index with only its first line is valid and yields no entries; anything after the last
  // record must parse as another file record.
  while (!text.empty()) {
    if (std::string error = TakeEntry(text, entries.emplace_back()); !error.empty()) {
      entries.clear();
      return error;
    }
  }
  return {};
}
