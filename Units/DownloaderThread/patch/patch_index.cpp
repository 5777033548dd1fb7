/*
 * Computes SHA-256 digests, cuts a file into segments with their windows of the old version, and
 * builds the names and text under which patches are published. The digests tie these together: a
 * patch's digest goes into its object name and its segment record, and the index is named by a
 * digest too. ParsePatchIndexName undoes PatchIndexName.
 */
#include "Units/DownloaderThread/patch/patch_index.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <new>

#include "Units/DownloaderThread/unpack/codec.h"

namespace {

constexpr std::string_view kFirstLine = "patch-index 1\n";
constexpr std::string_view kObjectFolder = "patches/";
constexpr std::string_view kIndexSuffix = ".index";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

TSha256::TSha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    // Freed by hand because the destructor does not run when a constructor throws; freeing null
    // does nothing.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    throw std::bad_alloc();
  }
}

TSha256::~TSha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void TSha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

// Ends the hash. The context is not set up again, so one object serves for one digest.
Sha256Digest TSha256::Final() {
  Sha256Digest digest{};
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), nullptr);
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
  // Relies on the digit check above. Setting bit 0x20 makes a letter lower case: 'B' becomes 'b'
  // and gives 11, so the pair "4B" gives 4 * 16 + 11 = 75.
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

std::vector<SegmentRange> PatchLayout(int64_t oldLength, int64_t newLength) {
  // A new length of 0 also comes here and gives one empty range, so the layout is never empty.
  if (newLength <= kPatchSegmentBytes) return {{0, newLength, 0, std::min(oldLength, kPatchSegmentWindowBytes)}};
  std::vector<SegmentRange> layout;
  for (int64_t offset = 0; offset < newLength; offset += kPatchSegmentBytes) {
    const int64_t length = std::min(kPatchSegmentBytes, newLength - offset);
    // Both ends are held to the old length, so a window is never negative. For 20 MiB made from 15
    // MiB, the segment at 8 MiB gets old bytes 4 to 15 MiB and the one at 16 MiB gets 12 to 15.
    // With just 5 MiB of old file that last window would be empty, starting and ending at 5.
    const int64_t from = std::min(oldLength, std::max<int64_t>(0, offset - kPatchWindowMargin));
    const int64_t to = std::min(oldLength, offset + length + kPatchWindowMargin);
    layout.push_back({offset, length, from, to - from});
  }
  return layout;
}

std::string PatchObjectName(const Md5Digest& newHash, const Md5Digest& oldHash, std::size_t segment,
                            const Sha256Digest& digest) {
  return std::string(kObjectFolder) + DigestToHex(newHash) + "-" + DigestToHex(oldHash) + "-" +
         std::to_string(segment) + "-" + Sha256ToHex(digest) + ".zpatch";
}

std::string PatchObjectName(const PatchEntry& entry, std::size_t segment) {
  return PatchObjectName(entry.newHash, entry.oldHash, segment, entry.segments[segment].digest);
}

std::string PatchIndexName(const Sha256Digest& digest) {
  return std::string(kObjectFolder) + Sha256ToHex(digest) + std::string(kIndexSuffix);
}

bool ParsePatchIndexName(std::string_view name, Sha256Digest& digest) {
  if (!name.starts_with(kObjectFolder)) return false;
  name.remove_prefix(kObjectFolder.size());
  // The exact size is settled before the digest is cut out, so nothing can follow the suffix.
  // Upper-case digits pass as well and give the same digest.
  if (name.size() != 64 + kIndexSuffix.size() || name.substr(64) != kIndexSuffix) return false;
  return DecodeSha256(name.substr(0, 64), digest);
}

std::string PatchIndexText(const std::vector<PatchEntry>& entries) {
  std::string text(kFirstLine);
  for (const PatchEntry& entry : entries) {
    // The path's length in bytes stands before it, as in "7:a b.txt", so a reader takes it by
    // count and spaces in it need no escaping.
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
