// The process-wide state of file transfers: one bzip2 decompression stream
// and one MD5 context serve one transfer at a time (only one run exists).
#pragma once

#include <cstdint>

// Sets the shared decompression stream's allocator hooks back to the
// library's defaults.
void ResetDecompressionAllocators();

// Compressed bytes the shared decompressor has taken of the file it unpacks.
int64_t ConsumedForCurrentFile();

// The box of a stream that unpacks past its listed length (caption: the path).
inline constexpr char16_t kLongerThanListedMessage[] = u"Longer than listed!";
