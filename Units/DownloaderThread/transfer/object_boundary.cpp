/*
 * Tells whether received bytes can open a bzip2 stream, and bounds the compressed size of an
 * entry.
 */
#include "Units/DownloaderThread/transfer/object_boundary.h"

#include <algorithm>
#include <limits>

StreamStart ClassifyStreamStart(const char* bytes, std::size_t length) {
  static constexpr unsigned char kBlockMagic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static constexpr unsigned char kEndMagic[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = std::min(length, kStreamStartBytes);
  for (std::size_t i = 0; i < n && i < 3; ++i)
    if (at(i) != static_cast<unsigned char>("BZh"[i])) return StreamStart::Junk;
  if (n > 3 && (at(3) < '1' || at(3) > '9')) return StreamStart::Junk;
  // Both magics stay possible until a byte rules them out. The tables hold six bytes, so
  // kStreamStartBytes must not exceed 10.
  bool block = true, end = true;
  for (std::size_t i = 4; i < n; ++i) {
    block = block && at(i) == kBlockMagic[i - 4];
    end = end && at(i) == kEndMagic[i - 4];
  }
  if (!block && !end) return StreamStart::Junk;
  // A short piece that agrees so far, even an empty one, is Undecided.
  return n == kStreamStartBytes ? StreamStart::Stream : StreamStart::Undecided;
}

int64_t CompressedLimit(const File& entry) {
  if (entry.unpackedLength == File::kUnknownLength || entry.unpackedLength < 0) return entry.size;
  // bzip2's own bound for a buffer: 1% and 600 bytes over the input.
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  const int64_t u = entry.unpackedLength;
  // Dividing before multiplying keeps the test itself from overflowing. For u = 1000 the bound is
  // 1000 + 10 + 600 = 1610.
  const int64_t bound = u > (kLargest - 600) / 101 * 100 ? kLargest : u + u / 100 + 600;
  return std::max(entry.size, bound);
}
