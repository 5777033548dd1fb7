/*
 * Turns the XML manifest into file entries and keeps a timestamp in an eight-byte file. Parse has
 * to succeed before the readers are called, since they walk the document it loaded: the root's
 * first child carries the timestamp, an optional self node comes next, and the siblings after that
 * are the entries. Sizes are read leniently and timestamps strictly, while an entry's path and
 * hash are checked before it joins the list.
 */
#include "Units/DownloaderThread_manifest.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <limits>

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

// Reading stops at the first character that is no digit of the base, and nothing is thrown: "
// -12kb" gives -12, while "" and "abc" give 0.
int64_t ParseSize(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // The prefix counts only when a hex digit follows it; "0xg" stays decimal and gives 0, stopping
  // at the x.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && HexValue(text[i + 2]) >= 0) {
    base = 16;
    i += 2;
  }
  // Accumulate the magnitude; past the limit the result saturates.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  uint64_t magnitude = 0;
  bool saturated = false;
  for (; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0 || digit >= base) break;
    if (!saturated) {
      // Testing before multiplying keeps the product from wrapping. With the positive limit
      // 9223372036854775807, a magnitude of 922337203685477580 still takes a 7 and lands on the
      // limit, but an 8 saturates.
      if (magnitude > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
        saturated = true;
        magnitude = limit;
      } else {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      }
    }
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // A magnitude of 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

int64_t ParseTimestamp(std::string_view text) {
  // The text after "0x" must be hex digits only, and their value fit 64 bits.
  bool ok = !text.empty();
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    // A value above 2^60 - 1 would lose its top digit in the shift. Leading zeros are therefore
    // free, but a seventeenth significant digit fails; sixteen f's pass and become -1.
    if (digit < 0 || value > (std::numeric_limits<uint64_t>::max() >> 4)) {
      ok = false;
      break;
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  if (!ok) throw EConvertError(u"'0x" + Utf8ToUtf16(text) + u"' is not a valid integer value");
  return static_cast<int64_t>(value);
}

bool IsPathAccepted(std::u16string_view path) {
  if (path.empty()) return true;
  if (path[0] == u'\\' || path[0] == u'/') return false;  // root, and so every absolute form
  if (path.size() >= 2 && path[1] == u':') return false;  // drive
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find_first_of(u"\\/", start);
    const auto segment = path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    // Only a segment that is exactly two dots is refused: "a/../b" fails, "a..b" passes.
    if (segment == u"..") return false;
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

struct Manifest::Document {
  pugi::xml_document xml;
};

Manifest::Manifest() : document_(std::make_unique<Document>()) {}
Manifest::~Manifest() = default;

// Returns an empty string on success, otherwise pugixml's description of the error. The text ends
// at the first NUL byte of the body.
std::string Manifest::Parse(const std::string& body) {
  const pugi::xml_parse_result result =
      document_->xml.load_buffer(body.c_str(), std::strlen(body.c_str()), pugi::parse_default, pugi::encoding_utf8);
  return result ? std::string() : std::string(result.description());
}

namespace {

pugi::xml_node Header(const pugi::xml_document& xml) { return xml.document_element().first_child(); }

bool IsSelf(pugi::xml_node node) { return node && std::strcmp(node.name(), "self") == 0; }

}  // namespace

// A missing header or attribute reads as an empty string, which makes ParseTimestamp throw.
int64_t Manifest::ReadTimestamp() const { return ParseTimestamp(Header(document_->xml).attribute("timestamp").value()); }

bool Manifest::HasSelf() const { return IsSelf(Header(document_->xml).next_sibling()); }

SelfEntry Manifest::ReadSelf() const {
  const pugi::xml_node self = Header(document_->xml).next_sibling();
  return SelfEntry{self.attribute("path").value(), self.attribute("hash").value(),
                   ParseSize(self.attribute("size").value())};
}

EntriesResult Manifest::ReadEntries(int32_t mode, std::vector<File>& list) const {
  pugi::xml_node node = Header(document_->xml).next_sibling();
  if (IsSelf(node)) node = node.next_sibling();
  for (; node; node = node.next_sibling()) {
    const bool critical = std::strcmp(node.name(), "critical") == 0;
    // The attribute's presence decides, not its value, so once="0" counts too.
    const bool once = !node.attribute("once").empty();
    std::u16string path = FromUtf8(node.attribute("path").value());
    const char* hash = node.attribute("hash").value();
    const int64_t size = ParseSize(node.attribute("size").value());
    // Entries the mode leaves out are skipped before the checks, so a bad path or hash in one of
    // them does not fail the manifest.
    if (!IsSelected(mode, critical)) continue;
    if (!IsPathAccepted(path)) return EntriesResult::RejectedPath;
    Md5Digest digest;
    // File's constructor throws on such a hash; testing first turns that into a result. Entries
    // appended before a failure stay in the list.
    if (!DecodeHash(hash, digest)) return EntriesResult::BadHash;
    list.emplace_back(critical, once, std::move(path), hash, size);
  }
  return EntriesResult::Ok;
}

// A missing file gives 0, but one that exists and cannot be read throws.
int64_t ReadStoredTimestamp(const std::u16string& path) {
  if (!FileExists(path)) return 0;
  TFileHandle file = TFileHandle::OpenRead(path);
  uint8_t bytes[8] = {};
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so it repeats until eight are in; a shorter file
  // leaves the remaining bytes zero.
  while (file.IsOpen() && filled < sizeof bytes) {
    const long long count = file.Read(bytes + filled, sizeof bytes - filled);
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (!file.IsOpen() || file.Error() != 0)
    throw EFileError(u"Cannot read file " + path + u". " + Utf8ToUtf16(std::strerror(file.Error())));
  uint64_t value = 0;
  // The lowest byte comes first in the file: 01 02 and six zeros give 0x0201, which is 513.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<int64_t>(value);
}

void WriteStoredTimestamp(const std::u16string& path, int64_t timestamp) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(timestamp) >> (8 * i));
  // The bytes go to a neighbouring file that is flushed and closed before the rename, so a failed
  // write leaves the previous timestamp in place.
  const std::u16string temporary = path + u".tmp";
  TFileHandle file = TFileHandle::Create(temporary);
  int error = file.Error();
  if (file.IsOpen() && !(file.Write(bytes, sizeof bytes) && file.Flush())) error = file.Error();
  file.Close();
  if (error == 0) error = RenameFile(temporary, path);
  if (error != 0) {
    DeleteFile(temporary);
    throw EFileError(u"Cannot create file \"" + path + u"\". " + Utf8ToUtf16(std::strerror(error)));
  }
}
