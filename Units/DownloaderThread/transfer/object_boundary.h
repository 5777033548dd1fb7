// Where one object of a response ends and the next begins. The end of an
// object's bzip2 stream decides; the list's sizes only plan the requests,
// count progress and tell where to look for the next object when what
// follows a stream is not one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Units/DownloaderThread/list/entry.h"

// The bytes that stand where a stream has just ended and another object
// should begin: the start of a bzip2 stream ("BZh", a level, then a block's
// or the end's magic number), bytes that cannot begin one, or too few bytes
// to tell (they begin one as far as they go).
enum class StreamStart { Stream, Junk, Undecided };
inline constexpr std::size_t kStreamStartBytes = 10;
[[nodiscard]] StreamStart ClassifyStreamStart(const char* bytes, std::size_t length);

// The most compressed bytes an object's stream may take: its listed size, or
// more when the list gives its unpacked length and bzip2 may need more for
// it. A stream that has not ended by then fails as longer than listed, so a
// response can never carry more than its list promises.
[[nodiscard]] int64_t CompressedLimit(const File& entry);
