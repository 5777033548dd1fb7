#include "Units/DownloaderThread/list/attribute_numbers.h"

#include <cstdint>
#include <limits>

#include "platform/exceptions.h"
#include "platform/strings.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int64_t ParseSize(std::string_view text) {
  // The usual size is all decimal digits; up to 18 of them cannot overflow.
  if (!text.empty() && text.size() <= 18) {
    uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && static_cast<unsigned char>(text[digits] - '0') < 10; ++digits)
      value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    if (digits == text.size()) return static_cast<int64_t>(value);
  }
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && HexValue(text[i + 2]) >= 0) {
    base = 16;
    i += 2;
  }
  // Accumulate the magnitude; past the limit the result saturates. The
  // bounds are worked out once, not divided out for every digit.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  const auto radix = static_cast<uint64_t>(base);
  const uint64_t cutoff = limit / radix, lastDigit = limit % radix;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0 || digit >= base) break;
    const auto value = static_cast<uint64_t>(digit);
    if (magnitude > cutoff || (magnitude == cutoff && value > lastDigit))
      magnitude = limit;  // and stays there
    else
      magnitude = magnitude * radix + value;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

int64_t ParseTimestamp(std::string_view text) {
  // The text after "0x" must be hex digits only, and their value fit 64 bits.
  bool ok = !text.empty();
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0 || value > (std::numeric_limits<uint64_t>::max() >> 4)) {
      ok = false;
      break;
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  if (!ok) throw EConvertError(u"'0x" + Utf8ToUtf16(text) + u"' is not a valid integer value");
  return static_cast<int64_t>(value);
}
