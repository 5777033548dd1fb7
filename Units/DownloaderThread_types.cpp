/*
 * Decodes MD5 text into the digest each file entry holds, and puts arguments into status texts and
 * takes them out again.
 */
#include "Units/DownloaderThread_types.h"

#include "platform/exceptions.h"
#include "platform/strings.h"

namespace {

int HexDigit(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Only the first 32 characters are read, so longer text passes. On a bad digit the digest may
// already be partly overwritten.
bool DecodeHash(std::string_view text, Md5Digest& digest) {
  if (text.size() < 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(16 * high + low);
  }
  return true;
}

File::File(bool isCritical, bool isOnce, std::u16string entryPath, std::string_view hashText, int64_t entrySize)
    : critical(isCritical), once(isOnce), path(std::move(entryPath)), size(entrySize) {
  if (!DecodeHash(hashText, hash)) throw EConvertError(u"'" + Utf8ToUtf16(hashText) + u"' is not a valid MD5 digest");
}

// Carries kUpToDate in the size field to mark the list's end.
File File::EndMarker() {
  File marker;
  marker.size = kUpToDate;
  return marker;
}

// Without a placeholder the argument is appended; only the first "%s" is replaced.
std::u16string ComposeStatus(std::u16string_view entry, std::u16string_view argument) {
  std::u16string text(entry);
  const auto placeholder = text.find(u"%s");
  if (placeholder == std::u16string::npos)
    text += argument;
  else
    text.replace(placeholder, 2, argument);
  return text;
}

// Cuts by position without comparing the prefix: with entry "Get %s", shown "Get a.txt" gives
// "a.txt". Text following the placeholder would stay in the result.
std::u16string StatusArgument(std::u16string_view shown, std::u16string_view entry) {
  const auto placeholder = entry.find(u"%s");
  const std::size_t p = placeholder == std::u16string_view::npos ? entry.size() : placeholder;
  return shown.size() < p ? std::u16string() : std::u16string(shown.substr(p));
}
