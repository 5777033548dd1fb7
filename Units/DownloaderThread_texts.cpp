#include "Units/DownloaderThread_texts.h"

#include <charconv>
#include <string_view>

namespace {

// printf's "%.Nf" without printf's locale: std::to_chars is exact and uses
// the C locale's decimal point.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::u16string Widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string Amount(int64_t bytes) {
  if (bytes <= 1000000000) return Fixed(static_cast<double>(bytes) * 0.000001, 0) + " MB";
  return Fixed(static_cast<double>(bytes) * 0.000000001, 1) + " GB";
}

}  // namespace

std::u16string ManifestSizeText(int64_t received, int64_t contentLength) {
  return Widen(Fixed(static_cast<double>(received) * 0.000001, 1) + " MB of " +
               Fixed(static_cast<double>(contentLength) * 0.000001, 1) + " MB");
}

std::u16string DownloadSizeText(int64_t received, int64_t totalBytes) {
  // Nothing announced (a self entry without size): no share can be given.
  // The product is taken in 128 bits: 100 times a count near the 64-bit
  // limit must not wrap into a share that reads as negative.
  __extension__ typedef unsigned __int128 Wide;
  const uint64_t percent = totalBytes > 0 && received >= 0
                               ? static_cast<uint64_t>(static_cast<Wide>(received) * 100 / static_cast<Wide>(totalBytes))
                               : 0;
  return Widen(Amount(received) + " of " + Amount(totalBytes) + " (" +
               std::to_string(static_cast<uint32_t>(percent)) + "%)");
}

std::u16string SpeedText(double speed) {
  if (speed < 1000) return Widen(Fixed(speed, 0) + " B/s");
  if (speed < 1000000) return Widen(Fixed(speed * 0.001, 0) + " KB/s");
  return Widen(Fixed(speed * 0.000001, 1) + " MB/s");
}
