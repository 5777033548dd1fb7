// One entry of the update list: a file to check and maybe fetch, with its
// MD5 digest as the list gives it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using Md5Digest = std::array<uint8_t, 16>;

// Decodes 32 hexadecimal digits of either case, first byte first; characters
// after the 32nd are ignored. False when the text is shorter or not hex.
[[nodiscard]] bool DecodeHash(std::string_view text, Md5Digest& digest);

// One manifest entry to check and maybe fetch.
struct File {
  static constexpr int64_t kUpToDate = -1;  // also the end marker's size

  File() = default;
  // The hash text must decode (DecodeHash); a text that does not raises
  // EConvertError, so callers check it first.
  File(bool critical, bool once, std::u16string path, std::string_view hashText, int64_t size);
  // With the digest already decoded.
  File(bool critical, bool once, std::u16string path, const Md5Digest& hash, int64_t size);
  static File EndMarker();
  bool IsEndMarker() const { return path.empty() && size == kUpToDate; }

  bool critical = false;
  bool once = false;
  std::u16string path;  // relative to the game folder, backslash separators
  Md5Digest hash{};
  int64_t size = 0;  // compressed size of path + ".bz2"
  // The unpacked length the list promises (its `unpacked` attribute), or
  // kUnknownLength: a stream that unpacks past it fails at once.
  static constexpr int64_t kUnknownLength = -1;
  int64_t unpackedLength = kUnknownLength;
  // The local file's MD5 when the check read it and found another version:
  // the version a patch may start from.
  bool localKnown = false;
  Md5Digest localHash{};
};
