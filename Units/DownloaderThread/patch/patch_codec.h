// A patch: one zstd frame that makes a segment of a file's new version
// from a window of its old one (zstd's prefix: the old bytes are history
// the frame may copy from, never part of the output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The largest window a patch may need: the old window and the output
// together (kMaxPatchWindowBytes + kMaxSegmentBytes) fit in it, and a
// decoder accepts no more.
inline constexpr int kPatchWindowLog = 27;
// The level the publish tool uses unless told otherwise.
inline constexpr int kDefaultPatchLevel = 19;

// The patch from `oldWindow` to `newBytes` at a zstd level (1 to 22). Raises
// std::bad_alloc when zstd runs out of memory, its only failure with
// inputs within the bounds above.
std::string MakePatch(std::string_view oldWindow, std::string_view newBytes, int level);

// Decodes `patch` against `oldWindow` into exactly `outputLength` bytes at
// `output`. Empty, or why not: a patch that is not one whole frame, that
// promises another length, needs a larger window, or does not decode.
[[nodiscard]] std::string ApplyPatch(std::string_view oldWindow, std::string_view patch, char* output,
                                     int64_t outputLength);
