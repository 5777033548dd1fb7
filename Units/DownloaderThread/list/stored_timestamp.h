// The local state file data.dat: the timestamp of the last list applied.
#pragma once

#include <cstdint>
#include <string>

// data.dat: exactly 8 bytes, the timestamp least significant byte first.
// A missing file reads as 0; a shorter file gives the low-order bytes.
// Raises EFileError when the file exists but cannot be read.
int64_t ReadStoredTimestamp(const std::u16string& path);
// Writes through a temporary file, flushed and renamed over the target, so a
// crash never leaves a short file. Raises EFileError when it cannot.
void WriteStoredTimestamp(const std::u16string& path, int64_t timestamp);

// Whether a manifest with this timestamp is newer than the stored state.
inline bool IsNewer(int64_t manifestTimestamp, int64_t storedTimestamp) { return manifestTimestamp > storedTimestamp; }
