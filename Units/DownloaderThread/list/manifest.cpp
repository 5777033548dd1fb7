#include "Units/DownloaderThread/list/manifest.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "Units/DownloaderThread/list/names.h"
#include "platform/exceptions.h"
#include "platform/files.h"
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

namespace {

int64_t manifestSizeLimit = kMaxManifestBytes;

}  // namespace

void SetManifestSizeLimit(int64_t bytes) { manifestSizeLimit = bytes; }
int64_t ManifestSizeLimit() { return manifestSizeLimit; }

bool TReceivedText::Append(std::string_view piece, int64_t limit) {
  if (size_ + static_cast<int64_t>(piece.size()) > limit) return false;
  size_ += static_cast<int64_t>(piece.size());
  while (!piece.empty()) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      // Blocks grow with the text, so that a large list is few of them; none
      // reaches past the cap.
      constexpr int64_t kSmallest = 64 << 10;
      const int64_t room = std::min(std::max(kSmallest, size_ / 8), limit - size_ + static_cast<int64_t>(piece.size()));
      blocks_.emplace_back().reserve(static_cast<std::size_t>(room));
    }
    std::string& block = blocks_.back();
    const std::size_t taken = std::min(piece.size(), block.capacity() - block.size());
    block.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
  }
  return true;
}

std::string TReceivedText::Take() {
  std::string whole;
  whole.reserve(static_cast<std::size_t>(size_));
  for (std::string& block : blocks_) {
    whole += block;
    std::string().swap(block);
  }
  blocks_.clear();
  size_ = 0;
  return whole;
}

int64_t TReceivedText::Held() const {
  int64_t held = 0;
  for (const std::string& block : blocks_) held += static_cast<int64_t>(block.capacity());
  return held;
}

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

namespace {

// The path rules over UTF-16 units or, for an all-ASCII path, its bytes
// (the same characters). Names Windows cannot hold count as leaving the
// folder: they would not name a file of the game folder there.
template <typename Char>
bool PathRulesAccept(std::basic_string_view<Char> path) {
  const auto separator = [](Char c) { return c == Char('\\') || c == Char('/'); };
  if (path.empty()) return true;
  if (separator(path[0])) return false;                      // root, and so every absolute form
  if (path.size() >= 2 && path[1] == Char(':')) return false;  // drive
  // Only a ".." segment is left; most paths have no two dots in a row.
  constexpr Char kTwoDots[] = {Char('.'), Char('.'), Char(0)};
  for (auto at = path.find(kTwoDots); at != path.npos; at = path.find(kTwoDots, at + 1)) {
    if ((at == 0 || separator(path[at - 1])) && (at + 2 == path.size() || separator(path[at + 2]))) return false;
  }
  return FindNameFault(path).fault == NameFault::None;
}

}  // namespace

bool IsPathAccepted(std::u16string_view path) { return PathRulesAccept(path); }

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

bool Manifest::HasSelf() const { return IsSelf(Header(document_->xml).next_sibling()); }

SelfEntry Manifest::ReadSelf() const {
  const pugi::xml_node self = Header(document_->xml).next_sibling();
  const pugi::xml_attribute unpacked = self.attribute("unpacked");
  return SelfEntry{self.attribute("path").value(), self.attribute("hash").value(),
                   ParseSize(self.attribute("size").value()), UnpackedLength(unpacked ? unpacked.value() : nullptr)};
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
      accepted = PathRulesAccept(pathText);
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

namespace {

// The file a path names: its file-system form without empty or "." folders.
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

}  // namespace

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

int64_t ReadStoredTimestamp(const std::u16string& path) {
  if (!FileExists(path)) return 0;
  TFileHandle file = TFileHandle::OpenRead(path);
  uint8_t bytes[8] = {};
  std::size_t filled = 0;
  while (file.IsOpen() && filled < sizeof bytes) {
    const long long count = file.Read(bytes + filled, sizeof bytes - filled);
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (!file.IsOpen() || file.Error() != 0)
    throw EFileError(u"Cannot read file " + DisplayPath(path) + u". " + Utf8ToUtf16(ErrorText(file.Error())));
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

void WriteStoredTimestamp(const std::u16string& path, int64_t timestamp) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(timestamp) >> (8 * i));
  // Through a temporary like every game file: no game file is overwritten
  // and no link followed.
  const std::string temporary = TemporaryPath(path);
  TFileHandle file = TFileHandle::CreateTemporary(temporary);
  int error = file.Error();
  if (file.IsOpen() && !(file.Write(bytes, sizeof bytes) && file.Flush())) error = file.Error();
  file.Close();
  if (error == 0) error = RenameTemporary(temporary, path);
  if (error != 0) {
    DeleteTemporary(temporary);
    throw EFileError(u"Cannot create file \"" + DisplayPath(path) + u"\". " + Utf8ToUtf16(ErrorText(error)));
  }
}
