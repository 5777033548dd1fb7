/*
 * Turns a launcher's resources into the text that --show prints. ShowExecutable reads the file
 * into a bundle, and DescribeBundle passes that bundle and one output stream through the Describe
 * functions, whose call order is the order of the report. They change nothing in the bundle; the
 * scrambled settings are decoded in a copy. Damage found in a resource is written into the report,
 * so the remaining sections still appear, while a file that cannot be read as a launcher makes
 * ShowExecutable return the reason.
 */
#include "tools/skinwright/show.h"

#include <algorithm>
#include <sstream>

#include "forms/pngimage.h"
#include "platform/exceptions.h"
#include "platform/strings.h"
#include "tools/skinwright/icon.h"
#include "tools/skinwright/launcher_file.h"
#include "tools/skinwright/stamp.h"
#include "tools/skinwright/version_info.h"
#include "Units/DownloaderThread/list/signature.h"
#include "Units/MainWnd_settings.h"
#include "Units/Pngpack.h"

namespace {

constexpr uint16_t kManifestType = 24;  // RT_MANIFEST

// A view, not a copy: `text` must outlive the span.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The quotes make an empty text and blanks at either end visible in the report.
std::string Quoted(const std::u16string& text) {
  std::string quoted = "\"";
  quoted += Utf16ToUtf8(text);
  return quoted += '"';
}

// Only the fingerprint: enough to compare with what the operator published.
std::string KeyDescription(const std::u16string& text) {
  // No key and a damaged key are told apart because they act in opposite ways: one lets every
  // manifest through unchecked, the other lets none through.
  if (text.empty()) return "none (manifests are not checked)";
  ManifestKey key;
  if (!ParseManifestKey(Utf16ToUtf8(text), key)) return "damaged (every manifest is refused)";
  return "fingerprint " + ManifestKeyFingerprint(key);
}

void DescribeSettings(const ResourceBundle& bundle, std::ostream& out) {
  const std::string* resource = bundle.Find(RT_RCDATA, kSettingsResourceId);
  if (!resource) {
    out << "settings (RCDATA " << kSettingsResourceId << "): none\n";
    return;
  }
  // ScrambleSettings works in place, so it gets a copy. The same call that scrambled the record
  // when it was written turns it back into plain text here.
  std::string plain = *resource;
  std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
  ScrambleSettings(bytes);
  SettingsStrings s;
  // Receives the position behind the sixth string, where ReadSettingsManifestKey then looks for
  // the key.
  std::size_t end = 0;
  if (!ReadSettingsStrings(bytes, s, &end)) {
    out << "settings (RCDATA " << kSettingsResourceId << "): " << resource->size()
        << " bytes, too short for its counts (the launcher treats it as missing)\n";
    return;
  }
  // Both flags are true for everything but exactly "0", so even an empty text is listed as true.
  out << "settings (RCDATA " << kSettingsResourceId << "):\n"
      << "  reserved:        " << Quoted(s[0]) << "\n"
      << "  address:         " << Quoted(s[1]) << "\n"
      << "  shortcutName:    " << Quoted(s[2]) << "\n"
      << "  skipDesktopIcon: " << Quoted(s[3]) << (s[3] != u"0" ? " (true)" : " (false)") << "\n"
      << "  resetBackup:     " << Quoted(s[4]) << (s[4] != u"0" ? " (true)" : " (false)") << "\n"
      << "  gamePath:        " << Quoted(s[5]) << "\n"
      << "  manifestKey:     " << KeyDescription(ReadSettingsManifestKey(bytes, end)) << "\n";
}

// Each name with what the launcher shows: a missing or damaged resource and
// an empty (or, for the web site, unusable) string give the default.
void DescribeBranding(const ResourceBundle& bundle, std::ostream& out) {
  const std::string* resource = bundle.Find(RT_RCDATA, kBrandingResourceId);
  BrandingStrings stamped;
  std::size_t end = 0;
  const bool readable =
      resource && ReadBrandingStrings(Bytes(*resource), stamped, &end);
  // The report shows what ReadBranding makes of the resource, not the raw strings. A damaged
  // resource is passed as null, like a missing one, and gives the defaults.
  const Branding shown = ReadBranding(readable ? resource : nullptr);
  out << "branding (RCDATA " << kBrandingResourceId << "):"
      << (!resource ? " none, the defaults" : readable ? "" : " damaged, the defaults") << "\n";
  // The order must be that of the strings in BrandingStrings, because the loop compares `names[i]`
  // with `stamped[i]`.
  const std::pair<const char*, const std::u16string*> names[] = {{"title:              ", &shown.title},
                                                                  {"shortcutDescription:", &shown.shortcutDescription},
                                                                  {"webSite:            ", &shown.websiteAddress}};
  // A name counts as stamped only if its string is not empty and is what the launcher shows. A web
  // site that was stamped but cannot be used differs from the one shown, so it is marked as the
  // default.
  for (std::size_t i = 0; i < std::size(names); ++i)
    out << "  " << names[i].first << " " << Quoted(*names[i].second)
        << (readable && !stamped[i].empty() && *names[i].second == stamped[i] ? "" : " (default)") << "\n";
  // `end` lies behind the third string. Bytes after it mean that the support log setting was
  // stamped, so "off" was chosen; with none there, off is merely the default.
  out << "  supportLog:          "
      << (shown.supportLog ? "on (launcher-log.txt beside data.dat)"
          : readable && end < resource->size() ? "off"
                                               : "off (default)")
      << "\n";
}

void DescribePack(const ResourceBundle& bundle, std::ostream& out) {
  const std::string* resource = bundle.Find(RT_RCDATA, kSkinPackResourceId);
  out << "skin pack (RCDATA " << kSkinPackResourceId << "): ";
  if (!resource) {
    out << "none\n";
    return;
  }
  std::vector<uint8_t> payload;
  std::vector<TEntry> entries;
  if (std::string why = UnpackSkinPack(Bytes(*resource), payload, entries); !why.empty()) {
    out << "refused, " << why << " (the launcher ends with exit code 1)\n";
    return;
  }
  // UnpackSkinPack has accepted the pack by now, so "digest ok" repeats its verdict; no digest is
  // computed here.
  out << entries.size() << " images, " << resource->size() << " bytes, digest ok\n";
  // Directory order: the reader's order reversed.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    out << "  id " << it->Id << ": ";
    // Caught for each image, so one broken PNG gets its own remark and the images after it are
    // still listed.
    try {
      TPngImage image;
      std::size_t position = static_cast<std::size_t>(static_cast<int64_t>(it->Offset));
      image.LoadFromBuffer(payload, position);
      out << image.Width() << "x" << image.Height();
    } catch (const Exception& e) {
      out << "not a PNG (" << e.what() << ")";
    }
    out << " at offset " << it->Offset << "\n";
  }
}

void DescribeLanguages(const ResourceBundle& bundle, std::ostream& out) {
  std::ostringstream list;
  // Each language owns a block of ids starting at a multiple of 100. The first block without an
  // opening string ends the search: with strings at 0 and 200 but none at 100, only the first is
  // listed.
  for (int32_t base = 0; !bundle.FindString(base).empty(); base += 100) {
    const std::u16string entry = bundle.FindString(base);
    // The opening string names the font as "resource|face". Without a bar the whole text is the
    // face and the resource name is empty.
    const std::size_t bar = entry.find(u'|');
    const std::u16string resourceName = bar == std::u16string::npos ? u"" : entry.substr(0, bar);
    const std::u16string face = bar == std::u16string::npos ? entry : entry.substr(bar + 1);
    // Counts the strings up to the first gap, the opening one included: with 100 to 103 present
    // and 104 empty the count is 4, and the lines below list 101 to 103.
    int32_t count = 0;
    while (!bundle.FindString(base + count).empty()) ++count;
    list << "  base " << base << ": " << count << " strings, font resource " << Quoted(resourceName) << ", face "
        << Quoted(face) << "\n";
    for (int32_t k = 1; k < count; ++k) list << "    " << base + k << ": " << Quoted(bundle.FindString(base + k)) << "\n";
  }
  out << "languages:";
  if (list.str().empty())
    out << " none\n";
  else
    out << "\n" << list.str();
}

void DescribeFonts(const ResourceBundle& bundle, std::ostream& out) {
  out << "fonts:";
  bool any = false;
  for (const ResourceEntry& entry : bundle.Entries()) {
    // Fonts are stored under names. Numbered data resources, such as the settings and the skin
    // pack, have sections of their own.
    if (entry.type != RT_RCDATA || !entry.named) continue;
    any = true;
    out << "\n  " << Quoted(entry.name) << ": " << entry.bytes.size() << " bytes";
  }
  out << (any ? "\n" : " none\n");
}

// Only a Windows launcher carries an icon group; a Linux one's PNG icon is a
// named data resource, listed with the fonts.
void DescribeIcon(const ResourceBundle& bundle, std::ostream& out) {
  const std::string* group = bundle.Find(kIconGroupType, kMainIconName);
  if (!group) return;
  // A byte past the end reads as 0, so a group cut off inside its header gives a small count and
  // no read outside the string.
  const auto byte = [&](std::size_t at) { return at < group->size() ? static_cast<uint8_t>((*group)[at]) : 0; };
  const std::size_t count = byte(4) | byte(5) << 8;
  out << "icon (MAINICON): " << count << " images";
  // The header takes 6 bytes and each image 14. A group that claims two images needs 34 bytes;
  // with 33 only the first is listed, though the count still says 2.
  for (std::size_t k = 0; k < count && 6 + 14 * (k + 1) <= group->size(); ++k) {
    const std::size_t at = 6 + 14 * k;
    // A side is stored in one byte, which cannot hold 256, so 0 stands for that size.
    const int width = byte(at) ? byte(at) : 256, height = byte(at + 1) ? byte(at + 1) : 256;
    // The low byte comes first: 5 and 1 give id 261. The group only refers to its images, so each
    // id is looked up and marked when the bundle has no such icon.
    const int id = byte(at + 12) | byte(at + 13) << 8;
    out << (k ? ", " : " (") << width << "x" << height << (bundle.Find(kIconType, id) ? "" : " missing");
  }
  out << (count ? ")\n" : "\n");
}

std::string IdOf(const ResourceEntry& entry) { return entry.named ? Quoted(entry.name) : std::to_string(entry.id); }

// Takes the first entry in the bundle's order, whatever its id or name, and gives null when the
// type does not occur.
const ResourceEntry* FirstOfType(const ResourceBundle& bundle, uint16_t type) {
  for (const ResourceEntry& entry : bundle.Entries())
    if (entry.type == type) return &entry;
  return nullptr;
}

void DescribeVersion(const ResourceBundle& bundle, std::ostream& out) {
  const ResourceEntry* entry = FirstOfType(bundle, kVersionType);
  out << "version information";
  if (!entry) {
    out << ": none\n";
    return;
  }
  out << " (VERSIONINFO " << IdOf(*entry) << "): " << DescribeVersionInfo(entry->bytes);
}

// The manifest as its text: what Windows reads before the program starts
// (the execution level, the DPI setting), checked by eye.
void DescribeManifest(const ResourceBundle& bundle, std::ostream& out) {
  const ResourceEntry* entry = FirstOfType(bundle, kManifestType);
  out << "manifest";
  if (!entry) {
    out << ": none\n";
    return;
  }
  std::string text = entry->bytes;
  // Drops the UTF-8 byte order mark from the copy only; the size printed below still includes it.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // Bytes from 0x80 up pass, so UTF-8 text is printed, while UTF-16 text fails on its zero bytes.
  // The cast matters where char is signed: such bytes would otherwise be negative and look like
  // control characters.
  const bool printable = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t';
  });
  out << " (" << kManifestType << " " << IdOf(*entry) << "): " << entry->bytes.size() << " bytes";
  if (!printable) {
    out << ", not text\n";
    return;
  }
  out << "\n";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // getline splits at the line feed and leaves the carriage return of a Windows line ending in
    // place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "  " << line << "\n";
  }
}

}  // namespace

std::string DescribeBundle(const ResourceBundle& bundle, bool windows) {
  std::ostringstream out;
  DescribeSettings(bundle, out);
  DescribeBranding(bundle, out);
  DescribePack(bundle, out);
  DescribeLanguages(bundle, out);
  DescribeFonts(bundle, out);
  DescribeIcon(bundle, out);
  // Last, so that the lines both forms share come first.
  if (windows) {
    DescribeVersion(bundle, out);
    DescribeManifest(bundle, out);
  }
  return out.str();
}

std::string ShowExecutable(const std::string& path, std::string& text) {
  ResourceBundle bundle;
  bool windows = false;
  // On failure `text` is left as the caller passed it.
  if (std::string why = ReadLauncherResources(path, bundle, &windows); !why.empty()) return why;
  text = DescribeBundle(bundle, windows);
  return {};
}
