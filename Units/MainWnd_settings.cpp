#include "Units/MainWnd_settings.h"

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "Units/DownloaderThread/list/stored_timestamp.h"

namespace {

// Our own 512 values: an xorshift sequence, fixed at compile time.
constexpr std::array<uint8_t, 512> MakeScrambleTable() {
  std::array<uint8_t, 512> table{};
  uint32_t state = 0x6C75A3D1u;
  for (uint8_t& entry : table) {
    // The state must start nonzero, since xorshift maps zero to zero. Changing the seed, the
    // shifts or their order changes the table, and resources scrambled with the old one become
    // unreadable.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The shift leaves nine bits and the cast drops the highest, so each entry is bits 23 to 30 of
    // the state.
    entry = static_cast<uint8_t>(state >> 23);
  }
  return table;
}

}  // namespace

const std::array<uint8_t, 512> kSettingsScrambleTable = MakeScrambleTable();

Settings AppSettings;

void ScrambleSettings(std::span<uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= kSettingsScrambleTable[i % kSettingsScrambleTable.size()];
}

namespace {

// One counted string at `at`; false when its count runs past the end.
bool ReadCountedString(std::span<const uint8_t> plain, std::size_t& at, std::u16string& text) {
  // `at` never exceeds plain.size() here, so the unsigned subtraction cannot wrap.
  if (plain.size() - at < 2) return false;
  const std::size_t units = plain[at] | plain[at + 1] << 8;
  at += 2;
  // Halving the rest avoids doubling the count: with 7 bytes left, 3 units fit and a count of 4 is
  // refused, before `text` is touched.
  if ((plain.size() - at) / 2 < units) return false;
  text.clear();
  for (std::size_t i = 0; i < units; ++i, at += 2) text.push_back(static_cast<char16_t>(plain[at] | plain[at + 1] << 8));
  return true;
}

}  // namespace

bool ReadSettingsStrings(std::span<const uint8_t> plain, SettingsStrings& strings, std::size_t* end) {
  std::size_t at = 0;
  for (std::u16string& text : strings)
    if (!ReadCountedString(plain, at, text)) return false;
  if (end) *end = at;
  return true;
}

std::u16string ReadSettingsManifestKey(std::span<const uint8_t> plain, std::size_t afterSixth) {
  // No bytes left means no key. A single stray byte already counts as damaged, since a count takes
  // two.
  if (afterSixth >= plain.size()) return {};
  std::size_t at = afterSixth;
  std::u16string key;
  return ReadCountedString(plain, at, key) ? key : std::u16string(kDamagedManifestKey);
}

bool ReadBrandingStrings(std::span<const uint8_t> bytes, BrandingStrings& strings, std::size_t* end) {
  std::size_t at = 0;
  for (std::u16string& text : strings)
    if (!ReadCountedString(bytes, at, text)) return false;
  if (end) *end = at;
  return true;
}

bool ReadBrandingSupportLog(std::span<const uint8_t> bytes, std::size_t afterThird) {
  std::u16string text;
  return afterThird < bytes.size() && ReadCountedString(bytes, afterThird, text) && text == u"1";
}

Branding ReadBranding(const std::string* resource) {
  Branding branding;
  BrandingStrings strings;
  std::size_t end = 0;
  const auto bytes = resource ? std::span(reinterpret_cast<const uint8_t*>(resource->data()), resource->size())
                              : std::span<const uint8_t>();
  if (!resource || !ReadBrandingStrings(bytes, strings, &end)) return branding;
  branding.supportLog = ReadBrandingSupportLog(bytes, end);
  if (!strings[0].empty()) branding.title = strings[0];
  if (!strings[1].empty()) branding.shortcutDescription = strings[1];
  if (IsWebSiteAddress(strings[2])) branding.websiteAddress = strings[2];
  return branding;
}

bool IsWebSiteAddress(std::u16string_view address) {
  std::u16string_view rest;
  for (std::u16string_view scheme : {u"http://", u"https://"})
    if (address.size() > scheme.size() && LowerCaseAscii(address.substr(0, scheme.size())) == scheme)
      rest = address.substr(scheme.size());
  if (rest.empty() || rest.front() == u'/') return false;
  for (char16_t unit : rest)
    if (unit <= u' ' || unit == 0x7F) return false;
  return true;
}

Settings::Settings(int32_t resourceId, int64_t initialStoredTimestamp) : storedTimestamp(initialStoredTimestamp) {
  const std::string* resource = OwnResources().Find(RT_RCDATA, resourceId);
  SettingsStrings strings;
  bool readable = false;
  if (resource) {
    // Unscrambling works in place, so it runs on a copy and the resource itself stays scrambled.
    std::string plain = *resource;
    std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
    ScrambleSettings(bytes);
    std::size_t end = 0;
    readable = ReadSettingsStrings(bytes, strings, &end);
    if (readable) manifestKey = ReadSettingsManifestKey(bytes, end);
  }
  if (!readable) {
    MessageBox(u"No settings. Please use Skinwright.exe", u"Error", MB_ICONERROR);
    throw Exception(u"No resource!");
  }
  reserved = strings[0];
  address = strings[1];
  shortcutName = strings[2];
  skipDesktopIcon = strings[3] != u"0";
  resetBackup = strings[4] != u"0";
  gamePath = strings[5];
}

bool LoadSettings() { return LoadSettingsIn(ExtractFilePath(ExecutablePath())); }

bool LoadSettingsIn(const std::u16string& launcherFolder) {
  AppSettings = Settings(kSettingsResourceId, 0);
  AppSettings.branding = ReadBranding(OwnResources().Find(RT_RCDATA, kBrandingResourceId));
  AppSettings.storedTimestamp = ReadStoredTimestamp(launcherFolder + ExtractFilePath(AppSettings.gamePath) + u"data.dat");
  return true;
}
