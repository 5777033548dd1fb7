/*
 * Packs the settings into the launcher's record: the strings are checked, written with their
 * lengths and then scrambled.
 */
#include "tools/skinwright/settings_writer.h"

#include <span>
#include <vector>

#include "platform/strings.h"
#include "tools/executable/little_endian.h"
#include "Units/DownloaderThread/list/signature.h"

std::string BuildSettingsRecord(const SettingsStrings& strings, std::string& record,
                                const std::u16string& manifestKey) {
  const std::u16string& address = strings[1];
  // Tested before back(), which must not be called on an empty string.
  if (address.empty() || address.back() != u'/') return "the server address must end with \"/\"";
  ManifestKey key;
  if (!manifestKey.empty() && !ParseManifestKey(Utf16ToUtf8(manifestKey), key))
    return "the manifest key must be 64 hexadecimal digits";
  std::vector<std::u16string> texts(strings.begin(), strings.end());
  if (!manifestKey.empty()) texts.push_back(manifestKey);
  std::string plain;
  for (const std::u16string& text : texts) {
    if (text.size() > 0xFFFF) return "a settings text is longer than 65535 characters";
    // The count is in UTF-16 units, not bytes: "1" becomes 01 00 31 00, and an empty text is just
    // 00 00.
    AppendLe(plain, text.size(), 2);
    plain += Utf16Le(text);
  }
  ScrambleSettings(std::span<uint8_t>(reinterpret_cast<uint8_t*>(plain.data()), plain.size()));
  // Assigned last, so a refusal leaves the caller's record as it was.
  record = std::move(plain);
  return {};
}
