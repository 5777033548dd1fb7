// Unit MainWnd, settings: the record read once at start-up from the
// scrambled RCDATA resource 64832 that Skinwright writes, and the stored
// timestamp from data.dat. Main thread, before any update run exists.
//
// The resource: six strings back to back, each a 16-bit little-endian count
// n and n UTF-16LE code units, the whole resource XORed byte by byte with the
// 512-byte scramble table (byte i with entry i mod 512).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr int32_t kSettingsResourceId = 64832;

// The launcher's constant table; Skinwright scrambles with the same one.
extern const std::array<uint8_t, 512> kSettingsScrambleTable;
// XOR with the table: the same call scrambles and unscrambles.
void ScrambleSettings(std::span<uint8_t> bytes);

// The six strings of a plain record, in resource order. False when the
// counts run past the end of the bytes; nothing beyond them is read.
using SettingsStrings = std::array<std::u16string, 6>;
[[nodiscard]] bool ReadSettingsStrings(std::span<const uint8_t> plain, SettingsStrings& strings, std::size_t* end = nullptr);

// An optional seventh string after the six: the operator's manifest key (64
// hexadecimal digits). A launcher that reads six strings never sees it. A
// seventh string whose count runs past the end is damaged: it gives a key
// that matches nothing, so a damaged stamp refuses every manifest rather
// than accepting unsigned ones.
inline constexpr char16_t kDamagedManifestKey[] = u"damaged";
std::u16string ReadSettingsManifestKey(std::span<const uint8_t> plain, std::size_t afterSixth);

// The operator's names for the launcher, in a resource of their own (RCDATA
// 64833, Skinwright's --title, --shortcut-description and --website): three
// counted UTF-16 strings laid out as the settings record's, not scrambled
// (none is secret). A missing resource or an empty string keeps the
// launcher's default; a damaged resource keeps all three (they are names
// only: no player is cut off for them). A fourth string, exactly "1", turns
// on the window's support log (--support-log): a launcher that reads three
// never sees it, and a resource of three, another text or a damaged fourth
// string leave it off.
inline constexpr int32_t kBrandingResourceId = 64833;
struct Branding {
  std::u16string title = u"Mirra";                           // both layers' window title
  std::u16string shortcutDescription = u"Play Mirra";        // the desktop shortcut's description
  std::u16string websiteAddress = u"https://mirra.example.com/";  // what WebsiteBtn opens
  bool supportLog = false;                                   // the window writes launcher-log.txt
};
using BrandingStrings = std::array<std::u16string, 3>;  // title, shortcut description, web site
// False when the counts run past the end of the bytes.
[[nodiscard]] bool ReadBrandingStrings(std::span<const uint8_t> bytes, BrandingStrings& strings,
                                       std::size_t* end = nullptr);
// The fourth string after the three (`afterThird` from ReadBrandingStrings):
// whether the support log is stamped on.
bool ReadBrandingSupportLog(std::span<const uint8_t> bytes, std::size_t afterThird);
// The branding a resource gives over the defaults; `resource` may be null.
Branding ReadBranding(const std::string* resource);
// An address the web site button may open: http:// or https://, a host, no
// blank or control character (the shell opens whatever it is given).
bool IsWebSiteAddress(std::u16string_view address);

struct Settings {
  std::u16string reserved;
  std::u16string address;       // base address of the update server, ends with "/"
  std::u16string shortcutName;  // desktop shortcut's file name without extension
  std::u16string gamePath;      // relative to the launcher's folder
  bool skipDesktopIcon = false;  // string 4 is not exactly "0"
  bool resetBackup = false;      // string 5 is not exactly "0"
  std::u16string manifestKey;    // string 7 when present; empty: manifests are not checked
  Branding branding;             // RCDATA 64833, read by LoadSettings
  int64_t storedTimestamp = 0;

  Settings() = default;
  // Reads and unscrambles the RCDATA resource. A missing resource, or one
  // too short for its counts, shows "No settings. Please use Skinwright.exe"
  // and raises Exception "No resource!".
  Settings(int32_t resourceId, int64_t initialStoredTimestamp);
};

extern Settings AppSettings;

// Fills AppSettings from resource 64832, its branding from 64833 and the stored timestamp from
// data.dat, which lies in the launcher's folder followed by the folder part
// of gamePath. Returns true. Raises as the Settings constructor does, or
// EFileError (settings already assigned) when data.dat cannot be read.
bool LoadSettings();
// The same with the launcher's folder given (in the system's form, ending
// with a backslash), so it can be tested away from the executable.
bool LoadSettingsIn(const std::u16string& launcherFolder);
