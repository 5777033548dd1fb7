#include "tools/skinwright/version_info.h"

#include <algorithm>

#include "platform/strings.h"
#include "tools/executable/little_endian.h"

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::size_t kFixedSize = 52;
// Offsets in the fixed file information.
constexpr std::size_t kFileVersionAt = 8, kProductVersionAt = 16;
// Deeper than any real tree (the strings are at depth 3); a hostile one
// cannot recurse further.
constexpr int kMaxDepth = 6;
// The key is the language 0409 followed by the code page 04B0, which is 1200 in hexadecimal. The
// Translation pair that SetVersionString adds must name the same two numbers.
constexpr char16_t kDefaultTable[] = u"040904B0";  // US English, Unicode

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }

// `at` and `limit` are offsets in the resource, whose start counts for the
// alignment.
[[nodiscard]] std::string ReadBlock(const std::string& bytes, std::size_t at, std::size_t limit, int depth,
                                   VersionBlock& block, std::size_t& length) {
  // The subtraction cannot wrap, because the root call passes 0 and the size, and the recursive
  // call is made only while position is below end. Six bytes hold the three 16-bit header fields.
  if (limit - at < 6) return "a block is cut short";
  length = ReadLe(bytes, at, 2);
  const std::size_t valueLength = ReadLe(bytes, at + 2, 2), type = ReadLe(bytes, at + 4, 2);
  // A length below 6 would put end before position and make the unsigned subtractions below wrap.
  // The minimum also guarantees that the parent's loop moves forward with every child.
  if (length < 6 || length > limit - at) return "a block runs past its parent";
  if (type > 1) return "a block has the unknown type " + std::to_string(type);
  const std::size_t end = at + length;
  std::size_t position = at + 6;
  for (;; position += 2) {
    if (end - position < 2) return "a key runs past its block";
    const auto unit = static_cast<char16_t>(ReadLe(bytes, position, 2));
    if (unit == 0) break;
    block.key.push_back(unit);
  }
  // A block may end right after its key, without padding. With the one-letter key A at offset 0
  // and length 10, the key ends at 10 and alignment gives 12, so the clamp brings position back to
  // 10 and keeps end - position from wrapping.
  position = std::min(Align4(position + 2), end);
  block.text = type == 1;
  // A text's stored length counts UTF-16 units, terminator included, while a binary value's counts
  // bytes.
  const std::size_t valueBytes = block.text ? 2 * valueLength : valueLength;
  if (valueBytes > end - position) return "the value of " + Utf16ToUtf8(block.key) + " runs past its block";
  block.value = bytes.substr(position, valueBytes);
  // This may land past end when the last padding is absent. The loop condition then simply finds
  // no children, so no clamp is needed.
  position = Align4(position + valueBytes);
  while (position < end) {
    // The root has depth 0, so a block at depth 6 is still accepted, but not one that has anything
    // after its value.
    if (depth == kMaxDepth) return "the blocks are nested too deeply";
    VersionBlock child;
    std::size_t childLength = 0;
    if (std::string why = ReadBlock(bytes, position, end, depth + 1, child, childLength); !why.empty()) return why;
    block.children.push_back(std::move(child));
    position = Align4(position + childLength);
  }
  return {};
}

[[nodiscard]] std::string WriteBlock(const VersionBlock& block, std::string& bytes) {
  const std::size_t start = bytes.size();
  // The length is known only after the children are written, so a zero holds its place until
  // WriteLe fills it in. Alignment is taken from the start of the string, which must therefore be
  // the start of the resource.
  AppendLe(bytes, 0, 2);
  // A count too large for 16 bits cannot slip through, since such a value also pushes the block
  // over the length check at the end.
  AppendLe(bytes, static_cast<uint32_t>(block.text ? block.value.size() / 2 : block.value.size()), 2);
  AppendLe(bytes, block.text ? 1 : 0, 2);
  for (char16_t unit : block.key) AppendLe(bytes, unit, 2);
  AppendLe(bytes, 0, 2);
  bytes.resize(Align4(bytes.size()), '\0');
  bytes += block.value;
  for (const VersionBlock& child : block.children) {
    // Padding goes in before each child, so it counts towards the parent's length and not towards
    // that of the preceding child.
    bytes.resize(Align4(bytes.size()), '\0');
    if (std::string why = WriteBlock(child, bytes); !why.empty()) return why;
  }
  const std::size_t length = bytes.size() - start;
  if (length > 0xFFFF) return "the version information would exceed the 64 KiB a block can hold";
  WriteLe(bytes, start, static_cast<uint32_t>(length), 2);
  return {};
}

// A text value as stored: its units and their terminator.
std::string TextValue(const std::u16string& text) { return Utf16Le(text) + std::string(2, '\0'); }

std::u16string TextOf(const std::string& value) {
  std::u16string text;
  // Stops at the first zero unit or at the end of the value, so a missing terminator is tolerated
  // and an odd last byte is ignored.
  for (std::size_t at = 0; at + 1 < value.size(); at += 2) {
    const auto unit = static_cast<char16_t>(ReadLe(value, at, 2));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

VersionBlock TextBlock(std::u16string key, const std::u16string& text) {
  return {std::move(key), true, TextValue(text), {}};
}

// "1.2" -> {1, 2, 0, 0}; false unless one to four numbers 0 to 65535.
[[nodiscard]] bool ParseVersion(const std::u16string& text, uint16_t (&parts)[4]) {
  std::fill(std::begin(parts), std::end(parts), 0);
  std::size_t part = 0, digits = 0;
  uint32_t value = 0;
  // The loop runs one step past the text so that the end closes the last number just as a dot
  // does.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'.') {
      // No digits means an empty text, a doubled dot or a dot at either end. The part check
      // refuses a fifth number before it would be written outside the array.
      if (digits == 0 || part == 4) return false;
      parts[part++] = static_cast<uint16_t>(value);
      value = 0, digits = 0;
    } else if (text[i] >= u'0' && text[i] <= u'9' && digits < 5) {
      value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
      ++digits;
      if (value > 0xFFFF) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Each 32-bit half packs two numbers, the first in its upper 16 bits: 0x00010002 and 0x00030004
// give 1.2.3.4. The caller must have checked that the value is not empty.
std::string FixedVersion(const std::string& fixed, std::size_t at) {
  const uint32_t high = ReadLe(fixed, at, 4), low = ReadLe(fixed, at + 4, 4);
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
         std::to_string(low & 0xFFFF);
}

// Finds the first child with this key, ignoring ASCII case. The pointer goes into the children
// vector, so adding or removing siblings invalidates it.
VersionBlock* Child(VersionBlock& block, const std::u16string& key) {
  for (VersionBlock& child : block.children)
    if (LowerCaseAscii(child.key) == LowerCaseAscii(key)) return &child;
  return nullptr;
}

std::string Quoted(const std::u16string& text) {
  std::string quoted = "\"";
  quoted += Utf16ToUtf8(text);
  return quoted += '"';
}

}  // namespace

std::string ReadVersionInfo(const std::string& bytes, VersionBlock& root) {
  // ReadBlock appends to the key and the children, so a tree the caller has already filled must be
  // cleared first.
  root = {};
  std::size_t length = 0;
  if (std::string why = ReadBlock(bytes, 0, bytes.size(), 0, root, length); !why.empty()) return why;
  if (root.key != u"VS_VERSION_INFO") return "the root block is not VS_VERSION_INFO";
  // An empty value is accepted as having no fixed information. Otherwise the size is compared
  // before the signature is read, and later code relies on a non-empty value having all its
  // fields.
  if (!root.value.empty() && (root.text || root.value.size() != kFixedSize || ReadLe(root.value, 0, 4) != kFixedSignature))
    return "the fixed file information is damaged";
  return {};
}

std::string WriteVersionInfo(const VersionBlock& root, std::string& bytes) {
  // Building in a local string leaves the caller's bytes unchanged when a block turns out too
  // large.
  std::string out;
  if (std::string why = WriteBlock(root, out); !why.empty()) return why;
  bytes = std::move(out);
  return {};
}

const std::vector<std::u16string>& VersionStringKeys() {
  static const std::vector<std::u16string> keys = {
      u"Comments",         u"CompanyName",  u"FileDescription", u"FileVersion", u"InternalName", u"LegalCopyright",
      u"LegalTrademarks", u"OriginalFilename", u"PrivateBuild", u"ProductName", u"ProductVersion", u"SpecialBuild"};
  return keys;
}

VersionBlock EmptyVersionInfo() {
  // Fields not written below stay zero, among them the two versions at offsets 8 to 23.
  VersionBlock root{u"VS_VERSION_INFO", false, std::string(kFixedSize, '\0'), {}};
  WriteLe(root.value, 0, kFixedSignature, 4);
  WriteLe(root.value, 4, 0x00010000, 4);  // the structure's version
  WriteLe(root.value, 24, 0x3F, 4);        // VS_FFI_FILEFLAGSMASK
  WriteLe(root.value, 32, 0x00040004, 4);  // VOS_NT_WINDOWS32
  WriteLe(root.value, 36, 1, 4);           // VFT_APP
  return root;
}

// Every refusal comes before the first change to the tree, so a rejected key or value leaves root
// as it was.
std::string SetVersionString(VersionBlock& root, const std::u16string& key, const std::u16string& value) {
  const auto& keys = VersionStringKeys();
  const auto known = std::find_if(keys.begin(), keys.end(),
                                  [&](const std::u16string& k) { return LowerCaseAscii(k) == LowerCaseAscii(key); });
  if (known == keys.end()) {
    std::string list;
    for (const std::u16string& k : keys) list += (list.empty() ? "" : ", ") + Utf16ToUtf8(k);
    return "unknown version string \"" + Utf16ToUtf8(key) + "\" (known: " + list + ")";
  }
  const std::u16string& name = *known;
  if (value.size() > kMaxVersionValue)
    return Utf16ToUtf8(name) + " has " + std::to_string(value.size()) + " characters; at most " +
           std::to_string(kMaxVersionValue) + " fit";
  const bool file = name == u"FileVersion";
  if (file || name == u"ProductVersion") {
    uint16_t parts[4];
    // An empty value fails here too, so these two strings can be replaced but not removed.
    if (!ParseVersion(value, parts))
      return Utf16ToUtf8(name) + " must be one to four numbers from 0 to 65535 separated by dots (1.2.3.4), not " +
             Quoted(value);
    // The reader lets through an empty root value marked as text. The flag has to be cleared, or
    // the new binary value would be written with a text type and a halved length.
    if (root.value.empty()) root.value = EmptyVersionInfo().value, root.text = false;
    const std::size_t at = file ? kFileVersionAt : kProductVersionAt;
    WriteLe(root.value, at, static_cast<uint32_t>(parts[0]) << 16 | parts[1], 4);
    WriteLe(root.value, at + 4, static_cast<uint32_t>(parts[2]) << 16 | parts[3], 4);
  }
  if (!Child(root, u"StringFileInfo")) {
    root.children.insert(root.children.begin(), VersionBlock{u"StringFileInfo", true, {}, {}});
    // Explorer picks the table that Translation names.
    if (!Child(root, u"VarFileInfo")) {
      std::string pair;
      AppendLe(pair, 0x0409, 2);
      AppendLe(pair, 1200, 2);
      root.children.push_back({u"VarFileInfo", true, {}, {VersionBlock{u"Translation", false, pair, {}}}});
    }
  }
  // Looked up only now, because the insertions above can move the root's children in memory.
  VersionBlock* strings = Child(root, u"StringFileInfo");
  if (strings->children.empty()) strings->children.push_back({kDefaultTable, true, {}, {}});
  // Every table gets the same value, so the languages do not disagree. A replaced entry keeps its
  // own key spelling, while a new one takes the canonical name.
  for (VersionBlock& table : strings->children) {
    auto& entries = table.children;
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const VersionBlock& b) { return LowerCaseAscii(b.key) == LowerCaseAscii(name); });
    if (value.empty()) {
      if (found != entries.end()) entries.erase(found);
    } else if (found != entries.end()) {
      *found = TextBlock(found->key, value);
    } else {
      entries.push_back(TextBlock(name, value));
    }
  }
  return {};
}

std::string PutVersionStrings(ResourceBundle& bundle,
                              const std::vector<std::pair<std::u16string, std::u16string>>& changes) {
  // Used as it stands only when the bundle has no version information. Otherwise it becomes a copy
  // of the existing entry, so the result goes back under the same id or name.
  ResourceEntry entry{kVersionType, false, 1, {}, {}};
  VersionBlock root = EmptyVersionInfo();
  const auto old = std::find_if(bundle.Entries().begin(), bundle.Entries().end(),
                                [](const ResourceEntry& e) { return e.type == kVersionType; });
  if (old != bundle.Entries().end()) {
    entry = *old;
    // Damaged information stops the stamping instead of being replaced by an empty tree, which
    // would drop strings the operator did not mention.
    if (std::string why = ReadVersionInfo(entry.bytes, root); !why.empty())
      return "the program's version information is damaged: " + why;
  }
  // Later changes see the effect of earlier ones, so the last value for a repeated key wins. The
  // bundle itself is touched only by the final Put.
  for (const auto& [key, value] : changes)
    if (std::string why = SetVersionString(root, key, value); !why.empty()) return why;
  if (std::string why = WriteVersionInfo(root, entry.bytes); !why.empty()) return why;
  bundle.Put(std::move(entry));
  return {};
}

std::string DescribeVersionInfo(const std::string& bytes) {
  VersionBlock root;
  // Damage is reported as part of the text, so a listing can carry on with its other sections.
  if (std::string why = ReadVersionInfo(bytes, root); !why.empty()) return "damaged, " + why + "\n";
  std::string out = root.value.empty() ? "no fixed versions\n"
                                       : "file " + FixedVersion(root.value, kFileVersionAt) + ", product " +
                                             FixedVersion(root.value, kProductVersionAt) + "\n";
  if (VersionBlock* strings = Child(root, u"StringFileInfo"))
    for (const VersionBlock& table : strings->children)
      for (const VersionBlock& entry : table.children)
        out += "  " + Utf16ToUtf8(table.key) + " " + Utf16ToUtf8(entry.key) + ": " + Quoted(TextOf(entry.value)) + "\n";
  return out;
}
