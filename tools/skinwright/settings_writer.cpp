/*
 * Checks the operator's texts and lays them out as the two records a launcher reads: the settings,
 * scrambled, and the branding, plain. Both builders join their texts with AppendCounted and assign
 * `record` only at the end, so a refusal leaves the caller's record as it was.
 */
#include "tools/skinwright/settings_writer.h"

#include <span>
#include <vector>

#include "platform/strings.h"
#include "tools/executable/little_endian.h"
#include "Units/DownloaderThread/list/signature.h"

namespace {

void AppendCounted(std::string& plain, const std::u16string& text) {
  // The count is in UTF-16 units, not bytes: "ab" becomes 02 00 61 00 62 00. It has two bytes, so
  // a caller must keep each text to 65535 units.
  AppendLe(plain, text.size(), 2);
  plain += Utf16Le(text);
}

}  // namespace

std::string BuildSettingsRecord(const SettingsStrings& strings, std::string& record,
                                const std::u16string& manifestKey) {
  const std::u16string& address = strings[1];
  if (address.empty() || address.back() != u'/') return "the server address must end with \"/\"";
  ManifestKey key;
  if (!manifestKey.empty() && !ParseManifestKey(Utf16ToUtf8(manifestKey), key))
    return "the manifest key must be 64 hexadecimal digits";
  std::vector<std::u16string> texts(strings.begin(), strings.end());
  // The key is stored as its hexadecimal text, not as the parsed bytes. Without a key not even an
  // empty seventh count is written.
  if (!manifestKey.empty()) texts.push_back(manifestKey);
  std::string plain;
  for (const std::u16string& text : texts) {
    if (text.size() > 0xFFFF) return "a settings text is longer than 65535 characters";
    AppendCounted(plain, text);
  }
  ScrambleSettings(std::span<uint8_t>(reinterpret_cast<uint8_t*>(plain.data()), plain.size()));
  record = std::move(plain);
  return {};
}

std::string BuildBrandingRecord(const BrandingStrings& strings, std::string& record, bool supportLog) {
  const char* const names[] = {"the title", "the shortcut description"};
  for (std::size_t i = 0; i < 2; ++i) {
    // Units are counted, so a character stored as a surrogate pair takes two of the 256.
    if (strings[i].size() > 256) return std::string(names[i]) + " is longer than 256 characters";
    for (char16_t unit : strings[i])
      if (unit < u' ' || unit == 0x7F) return std::string(names[i]) + " holds a control character";
  }
  if (!strings[2].empty() && (strings[2].size() > 2048 || !IsWebSiteAddress(strings[2])))
    return "the web site must be an http:// or https:// address with a host, without blanks";
  std::string plain;
  for (const std::u16string& text : strings) AppendCounted(plain, text);
  AppendCounted(plain, supportLog ? u"1" : u"0");
  record = std::move(plain);
  return {};
}
