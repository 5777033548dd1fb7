// The one-thread path's process-wide state: one bzip2 decompression stream
// and one MD5 context serve one transfer at a time (only one run exists).
// The TDownloaderThread members that use them are in one_thread.cpp.
#pragma once

#include <cstdint>

struct ResumePoint;

// Sets the shared decompression stream's allocator hooks back to the
// library's defaults.
void ResetDecompressionAllocators();

// Compressed bytes the shared decompressor has taken of the file it unpacks.
int64_t ConsumedForCurrentFile();

// Whether the streams started from now on have their block ends looked for,
// so that a cut one can go on from the last (a single GET's object).
void TrackBlockEnds(bool on);
// The last block end of the stream being unpacked whose output is all in
// its temporary, or null.
const ResumePoint* CurrentResumePoint();

// The box of a stream that unpacks past its listed length (caption: the path).
inline constexpr char16_t kLongerThanListedMessage[] = u"Longer than listed!";
