#include "Units/DownloaderThread/list/manifest.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "Units/DownloaderThread/list/attribute_numbers.h"
#include "Units/DownloaderThread/list/names.h"
#include "Units/DownloaderThread/list/path_rules.h"
#include "platform/files.h"
#include "platform/strings.h"

// The document points into `text`: it is parsed in place, so a large
// files.xml is not copied once more before reading.
struct Manifest::Document {
  std::string text;
  pugi::xml_document xml;
};

Manifest::Manifest() : document_(std::make_unique<Document>()) {}
Manifest::~Manifest() = default;

std::string Manifest::Parse(std::string body) {
  document_->xml.reset();  // before the text it may still point into goes
  document_->text = std::move(body);
  std::string& text = document_->text;
  const pugi::xml_parse_result result = document_->xml.load_buffer_inplace(
      text.data(), std::strlen(text.c_str()), pugi::parse_default, pugi::encoding_utf8);
  return result ? std::string() : std::string(result.description());
}

namespace {

pugi::xml_node Header(const pugi::xml_document& xml) { return xml.document_element().first_child(); }

bool IsSelf(pugi::xml_node node) { return node && std::strcmp(node.name(), "self") == 0; }

// Publish writes every entry's unpacked length; a list without one (older
// publishers) is read as before. A negative value is no promise either.
int64_t UnpackedLength(const char* text) {
  if (!text) return File::kUnknownLength;
  const int64_t length = ParseSize(text);
  return length < 0 ? File::kUnknownLength : length;
}

}  // namespace

int64_t Manifest::ReadTimestamp() const { return ParseTimestamp(Header(document_->xml).attribute("timestamp").value()); }

std::string Manifest::PatchIndexName() const { return Header(document_->xml).attribute("patches").value(); }

std::vector<RemovedFile> Manifest::ReadRemovedFiles() const {
  std::vector<RemovedFile> removed;
  for (pugi::xml_node node : Header(document_->xml).children("removed")) {
    RemovedFile file{FromUtf8(node.attribute("path").value()), {}};
    if (IsPathAccepted(file.path) && FindNameFault(file.path).fault == NameFault::None &&
        DecodeHash(node.attribute("hash").value(), file.hash))
      removed.push_back(std::move(file));
  }
  return removed;
}

std::optional<int64_t> Manifest::PatchIndexSize() const {
  const pugi::xml_attribute size = Header(document_->xml).attribute("patches-size");
  if (!size) return std::nullopt;
  const std::string_view text = size.value();
  int64_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  const bool decimal = !text.empty() && text.size() <= 18 && text.front() != '-' && error == std::errc() &&
                       end == text.data() + text.size();
  return decimal ? bytes : -1;
}

bool Manifest::HasSelf() const { return IsSelf(Header(document_->xml).next_sibling()); }

namespace {

SelfEntry ReadLauncher(pugi::xml_node node) {
  const pugi::xml_attribute unpacked = node.attribute("unpacked");
  return SelfEntry{node.attribute("path").value(), node.attribute("hash").value(),
                   ParseSize(node.attribute("size").value()), UnpackedLength(unpacked ? unpacked.value() : nullptr),
                   node.attribute("platform").value()};
}

}  // namespace

SelfEntry Manifest::ReadSelf() const { return ReadLauncher(Header(document_->xml).next_sibling()); }

std::vector<SelfEntry> Manifest::ReadLaunchers() const {
  std::vector<SelfEntry> launchers;
  if (!HasSelf()) return launchers;
  const pugi::xml_node self = Header(document_->xml).next_sibling();
  launchers.push_back(ReadLauncher(self));
  for (pugi::xml_node node : self.children("launcher")) launchers.push_back(ReadLauncher(node));
  return launchers;
}

std::optional<SelfEntry> Manifest::ReadSelfFor(std::string_view platform) const {
  const std::vector<SelfEntry> launchers = ReadLaunchers();
  if (launchers.empty()) return std::nullopt;
  if (launchers.front().platform.empty()) return launchers.front();
  for (const SelfEntry& launcher : launchers)
    if (launcher.platform == platform) return launcher;
  return std::nullopt;
}

namespace {

// The attributes an entry is read from. When a node repeats a name the first
// one counts, as with pugixml's lookup by name.
struct EntryAttributes {
  const char* path = "";
  const char* hash = "";
  const char* size = "";
  const char* unpacked = nullptr;  // absent
  bool once = false;
};

// Compares up to the first difference, so a shorter name is never read past
// its end.
template <std::size_t N>
bool NameIs(const char* name, const char (&expected)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (name[i] != expected[i]) return false;
  return true;
}

// One pass over a node's attributes rather than a search for each name:
// reading a manifest of many entries is mostly this.
EntryAttributes ReadEntryAttributes(pugi::xml_node node) {
  EntryAttributes entry;
  bool havePath = false, haveHash = false, haveSize = false;
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    const char* name = attribute.name();
    if (!havePath && NameIs(name, "path")) {
      entry.path = attribute.value();
      havePath = true;
    } else if (!haveHash && NameIs(name, "hash")) {
      entry.hash = attribute.value();
      haveHash = true;
    } else if (!haveSize && NameIs(name, "size")) {
      entry.size = attribute.value();
      haveSize = true;
    } else if (NameIs(name, "once")) {
      entry.once = true;
    } else if (!entry.unpacked && NameIs(name, "unpacked")) {
      entry.unpacked = attribute.value();
    }
  }
  return entry;
}

bool IsCritical(pugi::xml_node node) { return NameIs(node.name(), "critical"); }

// Eight bytes at a time: every entry's path comes here.
bool IsShortAscii(std::string_view text) {
  if (text.size() >= kFromUtf8MaxUnits) return false;
  uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080u) == 0;
}

std::u16string Widen(std::string_view ascii) {
  std::u16string units(ascii.size(), u'\0');
  for (std::size_t i = 0; i < ascii.size(); ++i) units[i] = static_cast<unsigned char>(ascii[i]);
  return units;
}

}  // namespace

EntriesResult Manifest::ReadEntries(int32_t mode, std::vector<File>& list) const {
  pugi::xml_node first = Header(document_->xml).next_sibling();
  if (IsSelf(first)) first = first.next_sibling();
  // No counting pass to size the list first: a second walk through the
  // document costs more than the list's growth.
  for (pugi::xml_node node = first; node; node = node.next_sibling()) {
    const bool critical = IsCritical(node);
    const EntryAttributes entry = ReadEntryAttributes(node);
    const std::string_view pathText = entry.path;
    if (!IsSelected(mode, critical)) {
      // All a left-out entry can show is the warning of an over-long path;
      // a UTF-8 text never decodes to more units than it has bytes.
      if (pathText.size() >= kFromUtf8MaxUnits) FromUtf8(pathText);
      continue;
    }
    // FromUtf8 and the path rules, with a shortcut for the usual short
    // all-ASCII path: its bytes are its units.
    std::u16string path;
    bool accepted;
    if (IsShortAscii(pathText)) {
      path = Widen(pathText);
      accepted = IsPathAccepted(pathText);
    } else {
      path = FromUtf8(pathText);
      accepted = IsPathAccepted(path);
    }
    if (!accepted) return EntriesResult::RejectedPath;
    Md5Digest digest;
    if (!DecodeHash(entry.hash, digest)) return EntriesResult::BadHash;
    const int64_t size = ParseSize(entry.size);
    if (size < 0) return EntriesResult::NegativeSize;
    File& added = list.emplace_back(critical, entry.once, std::move(path), digest, size);
    added.unpackedLength = UnpackedLength(entry.unpacked);
  }
  return EntriesResult::Ok;
}

std::string FileKey(const std::u16string& path) {
  const std::string native = NativePath(path);
  std::string key;
  key.reserve(native.size());
  for (std::size_t start = 0; start <= native.size();) {
    std::size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    const std::string_view segment(native.data() + start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!key.empty()) key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key;
}

EntriesResult DropRepeatedPaths(std::vector<File>& list) {
  // Keyed by the file's name in upper case, to the place of its first entry
  // in the kept list; the exact names are compared only when two meet.
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(list.size());
  bool clash = false;
  std::size_t kept = 0;
  for (File& entry : list) {
    const std::string key = FileKey(entry.path);
    const auto [first, added] = seen.try_emplace(UpcaseUtf8(key), kept);
    if (!added) {
      clash = clash || FileKey(list[first->second].path) != key;
      continue;
    }
    if (&list[kept] != &entry) list[kept] = std::move(entry);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  return clash ? EntriesResult::RejectedPath : EntriesResult::Ok;
}

