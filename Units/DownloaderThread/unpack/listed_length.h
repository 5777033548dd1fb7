// The list's unpacked length as a bound on a decompressor's output. bzip2
// hands its output back only when a call returns, and a call that ends in an
// error gives back nothing of what it made; so a stream that unpacks past
// its listed length before its error would be judged by where the caller's
// buffer happened to end. Given no room beyond the first byte past that
// length, every call returns there: the stream is longer than listed
// whatever its buffers, its pieces, or the blocks unpacked apart before it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Units/DownloaderThread/list/entry.h"

// Room for the next call of the decompressor: `space`, but no further than
// one byte past `listed` when `unpacked` bytes count already and the call
// first makes `uncounted` bytes that do not (at least one byte past them, so
// that a call always makes progress).
inline std::size_t RoomUpToListedLength(std::size_t space, int64_t listed, int64_t unpacked,
                                        std::size_t uncounted = 0) {
  if (listed == File::kUnknownLength) return space;
  const int64_t left = std::max<int64_t>(listed - unpacked, 0);
  if (static_cast<uint64_t>(left) >= space) return space;
  return std::min(space, uncounted + static_cast<std::size_t>(left) + 1);
}
