/*
 * Turns a publish into the text of files.xml and reads the previous one back. Writing is plain
 * string building from the arguments alone: one helper builds each element's start, and the caller
 * closes it or puts children inside. Reading goes through the Manifest class and gathers launchers
 * and game files into one map by path, with hashes in lower case so that they compare equal to
 * newly computed ones. Expected failures come back as an Error, not as an exception.
 */
#include "tools/publish/publish_manifest.h"

#include <cinttypes>
#include <cstdio>

#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "platform/exceptions.h"
#include "platform/strings.h"
#include "tools/publish/publish_files.h"

std::string TimestampText(int64_t timestamp) {
  // Room for the 16 hexadecimal digits of a full 64-bit value and the terminator. The cast to
  // unsigned matches PRIx64; 255 gives "ff".
  char text[17];
  std::snprintf(text, sizeof text, "%" PRIx64, static_cast<uint64_t>(timestamp));
  return text;
}

namespace {

// Control characters as character references: a literal tab or line break
// in an attribute would read back as a space.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // The cast matters where char is signed: the bytes of a UTF-8 letter such as é would be
        // negative, pass as below 0x20 and be written as references to negative numbers. A tab
        // becomes "&#9;".
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The element without its end: `/>` or `>` and its children follow.
std::string ElementStart(const char* indent, const char* name, const PublishedEntry& entry) {
  // The path is free text and must be escaped; the hash goes in as it is, which relies on its
  // being hexadecimal digits only.
  std::string line = std::string(indent) + "<" + name + " path=\"" + Escaped(entry.path) + "\" hash=\"" + entry.hash +
                     "\" size=\"" + std::to_string(entry.size) + "\"";
  // Tests for >= 0 and not > 0, so an empty game file still gets unpacked="0"; only the unknown
  // length, -1, is left out.
  if (entry.unpacked >= 0) line += " unpacked=\"" + std::to_string(entry.unpacked) + "\"";
  if (entry.kind == EntryKind::Once) line += " once=\"\"";
  if (!entry.platform.empty()) line += " platform=\"" + Escaped(entry.platform) + "\"";
  return line;
}

std::string Element(const char* name, const PublishedEntry& entry) { return ElementStart("  ", name, entry) + "/>\n"; }

// A launcher's element: always a plain critical one, whatever its rules.
PublishedEntry Launcher(const PublishedEntry& launcher) {
  // Setting the kind to Critical keeps ElementStart from adding a once attribute, which would stop
  // a launcher from ever being replaced.
  return PublishedEntry{launcher.path,     launcher.hash,    launcher.size, EntryKind::Critical,
                        launcher.unpacked, launcher.platform};
}

}  // namespace

// Uses no clock, locale or stored state, and keeps the order of the vectors it is given. Callers
// that want identical output must therefore pass entries in a stable order.
std::string ManifestText(int64_t timestamp, const std::optional<PublishedEntry>& self,
                         const std::vector<PublishedEntry>& entries, const ListedIndex& patchIndex,
                         const std::vector<RemovedEntry>& removed, const std::vector<PublishedEntry>& launchers) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  text += "  <header timestamp=\"" + TimestampText(timestamp) + "\"";
  if (!patchIndex.name.empty())
    text += " patches=\"" + Escaped(patchIndex.name) + "\" patches-size=\"" + std::to_string(patchIndex.size) + "\"";
  // The header closes itself when it has no children; otherwise it stays open around the removed
  // elements and needs its own end tag.
  if (removed.empty()) {
    text += "/>\n";
  } else {
    text += ">\n";
    for (const RemovedEntry& entry : removed)
      text += "    <removed path=\"" + Escaped(entry.path) + "\" hash=\"" + entry.hash + "\"/>\n";
    text += "  </header>\n";
  }
  // Further launchers are children of the self element, so they are written only when `self` is
  // given.
  if (self) {
    text += ElementStart("  ", "self", Launcher(*self));
    if (launchers.empty()) {
      text += "/>\n";
    } else {
      text += ">\n";
      for (const PublishedEntry& launcher : launchers) text += ElementStart("    ", "launcher", Launcher(launcher)) + "/>\n";
      text += "  </self>\n";
    }
  }
  for (const PublishedEntry& entry : entries)
    text += Element(entry.kind == EntryKind::Other ? "file" : "critical", entry);
  return text + "</files>\n";
}

// Three outcomes: an Error, success with an empty optional (no file, a first publish), and success
// with the data. Callers must test both layers.
Result<std::optional<PreviousManifest>> ReadPreviousManifest(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::optional<PreviousManifest>();
  const Result<std::string> body = ReadSmallFile(file);
  if (!body) return Error{"the previous manifest: " + body.error()};

  Manifest manifest;
  // Parse returns the reason as text; an empty string means success.
  const std::string parseError = manifest.Parse(body.value());
  if (!parseError.empty()) return Error{"the previous manifest " + file.string() + " does not parse: " + parseError};
  PreviousManifest previous;
  try {
    previous.timestamp = manifest.ReadTimestamp();
  } catch (const EConvertError& e) {
    return Error{"the previous manifest " + file.string() + " has no valid timestamp (" + e.what() +
                 "); remove it to publish afresh"};
  }
  previous.patchIndex = manifest.PatchIndexName();
  for (const SelfEntry& launcher : manifest.ReadLaunchers()) {
    // The unpacked length is not read back, so it is -1 here, and game files below keep the same
    // default.
    const PublishedEntry entry{launcher.path, LowerCaseAscii(launcher.hash), launcher.size, EntryKind::Critical, -1,
                               launcher.platform};
    // The first launcher read becomes `self`; all of them, the first included, go into `objects`.
    if (!previous.self) previous.self = entry;
    previous.objects[launcher.path] = entry;
  }
  // Two passes, one for each mode of the reader. The kind is taken from the flags of each entry,
  // not from the mode.
  for (int32_t mode : {0, 1}) {
    std::vector<File> list;
    // A rejected path ends the reading; what was read before still counts.
    (void)manifest.ReadEntries(mode, list);
    for (const File& entry : list) {
      const std::string path = Utf16ToUtf8(entry.path);
      // `once` is tested first because such an entry is written as a critical element too; the
      // other order would lose the distinction.
      const EntryKind kind = entry.once ? EntryKind::Once : entry.critical ? EntryKind::Critical : EntryKind::Other;
      previous.objects[path] = PublishedEntry{path, DigestToHex(entry.hash), entry.size, kind};
    }
  }
  return std::optional<PreviousManifest>(std::move(previous));
}
