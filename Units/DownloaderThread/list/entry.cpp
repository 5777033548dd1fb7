#include "Units/DownloaderThread/list/entry.h"

#include "platform/exceptions.h"
#include "platform/strings.h"

namespace {

// Digit values by byte, -1 for every other byte. A table rather than
// comparisons: the digits of a digest are random, so branches on them
// mispredict, and a large manifest decodes one digest per entry.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
  return table;
}();

}  // namespace

bool DecodeHash(std::string_view text, Md5Digest& digest) {
  if (text.size() < 32) return false;
  int invalid = 0;  // negative once any digit was not hexadecimal
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = kHexValue[static_cast<unsigned char>(text[2 * i])];
    const int low = kHexValue[static_cast<unsigned char>(text[2 * i + 1])];
    invalid |= high | low;
    digest[i] = static_cast<uint8_t>((high << 4) | (low & 15));
  }
  return invalid >= 0;
}

File::File(bool isCritical, bool isOnce, std::u16string entryPath, std::string_view hashText, int64_t entrySize)
    : critical(isCritical), once(isOnce), path(std::move(entryPath)), size(entrySize) {
  if (!DecodeHash(hashText, hash)) throw EConvertError(u"'" + Utf8ToUtf16(hashText) + u"' is not a valid MD5 digest");
}

File::File(bool isCritical, bool isOnce, std::u16string entryPath, const Md5Digest& digest, int64_t entrySize)
    : critical(isCritical), once(isOnce), path(std::move(entryPath)), hash(digest), size(entrySize) {}

File File::EndMarker() {
  File marker;
  marker.size = kUpToDate;
  return marker;
}
