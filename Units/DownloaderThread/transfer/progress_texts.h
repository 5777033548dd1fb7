// The size and speed lines of a transfer. C formats with the C locale's
// decimal point, whatever the process's locale.
#pragma once

#include <cstdint>
#include <string>

// A files.xml transfer: "%.1lf MB of %.1f MB".
std::u16string ManifestSizeText(int64_t received, int64_t contentLength);
// A file transfer: "12 MB of 150 MB (8%)"; GB above 1,000,000,000 bytes.
std::u16string DownloadSizeText(int64_t received, int64_t totalBytes);
// "%.0f B/s" below 1000, "%.0f KB/s" below 1,000,000, else "%.1f MB/s".
std::u16string SpeedText(double bytesPerSecond);
