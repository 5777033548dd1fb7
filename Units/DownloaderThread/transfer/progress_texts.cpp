#include "Units/DownloaderThread/transfer/progress_texts.h"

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

namespace {

// received * 100 / total, rounded down, for any counts up to the 64-bit
// limit: 100 times such a count must not wrap into a share that reads as
// negative. The remainder's hundredfold is added up a time at a time, so
// nothing passes 2 * total (32-bit systems have no 128-bit product).
uint64_t Percent(uint64_t received, uint64_t total) {
  uint64_t percent = received / total * 100;
  const uint64_t remainder = received % total;
  uint64_t sum = 0;
  for (int i = 0; i < 100; ++i) {
    sum += remainder;
    if (sum >= total) {
      sum -= total;
      ++percent;
    }
  }
  return percent;
}

}  // namespace

std::u16string DownloadSizeText(int64_t received, int64_t totalBytes) {
  // Nothing announced (a self entry without size): no share can be given.
  const uint64_t percent = totalBytes > 0 && received >= 0
                               ? Percent(static_cast<uint64_t>(received), static_cast<uint64_t>(totalBytes))
                               : 0;
  return Widen(Amount(received) + " of " + Amount(totalBytes) + " (" +
               std::to_string(static_cast<uint32_t>(percent)) + "%)");
}

std::u16string SpeedText(double speed) {
  if (speed < 1000) return Widen(Fixed(speed, 0) + " B/s");
  if (speed < 1000000) return Widen(Fixed(speed * 0.001, 0) + " KB/s");
  return Widen(Fixed(speed * 0.000001, 1) + " MB/s");
}
