// The resource tree: three levels of directories (type, name, language)
// whose leaves are data entries pointing at the resources' bytes.
#include <map>
#include <set>

#include "tools/executable/little_endian.h"
#include "tools/executable/pe_layout.h"

namespace pe {

namespace {

// Set in an entry's first field, this bit marks the rest as the offset of a name; set in the
// second, as the offset of a subdirectory. Both offsets count from the start of the tree.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr std::size_t kDataAlignment = 8;

// Reads the tree from its root, the first byte of `tree`. Every directory is
// read once: a directory reached twice (a loop, or a shared subtree that
// would multiply the leaves) is refused, so the walk is bounded by the
// section's size as well as by its fixed depth.
class TreeReader {
 public:
  TreeReader(std::span<const uint8_t> image, const Layout& layout, std::span<const uint8_t> tree)
      : image_(image), layout_(layout), tree_(tree) {}

  // Calls itself for the type and name levels and collects leaves at level 2. The one `path`
  // serves the whole walk: each level overwrites its own part, and a leaf pushes a copy. A refusal
  // part-way leaves the leaves read so far in `out`.
  [[nodiscard]] std::string ReadDirectory(uint32_t offset, int level, PeResource& path, std::vector<PeResource>& out) {
    if (!visited_.insert(offset).second) return "the resource directory loops";
    // The first comparison keeps the subtraction from wrapping below zero. With a tree of 100
    // bytes, offset 90 leaves 10 bytes, too few for the 16-byte header.
    if (offset > tree_.size() || tree_.size() - offset < kDirectoryHeaderSize)
      return "a resource directory lies outside the resource section";
    // The header counts named and id entries apart. Only their sum matters here, because each
    // key's high bit tells which kind it is.
    const uint32_t count = ReadLe(tree_, offset + 12, 2) + ReadLe(tree_, offset + 14, 2);
    // Checked before the loop, so the entry reads need no checks of their own. A 40-byte tree with
    // its root at 0 has room for (40 - 16) / 8 = 3 entries.
    if ((tree_.size() - offset - kDirectoryHeaderSize) / kDirectoryEntrySize < count)
      return "a resource directory's entries run past the resource section";
    for (uint32_t k = 0; k < count; ++k) {
      const std::size_t entry = offset + kDirectoryHeaderSize + k * kDirectoryEntrySize;
      const uint32_t keyField = ReadLe(tree_, entry, 4);
      const uint32_t target = ReadLe(tree_, entry + 4, 4);
      PeResourceKey key;
      if (std::string why = ReadKey(keyField, key); !why.empty()) return why;
      const bool isDirectory = (target & kHighBit) != 0;
      if (level < 2) {
        if (!isDirectory) return "a resource entry lacks its " + std::string(level == 0 ? "names" : "languages");
        (level == 0 ? path.type : path.name) = key;
        if (std::string why = ReadDirectory(target & ~kHighBit, level + 1, path, out); !why.empty()) return why;
        continue;
      }
      if (isDirectory) return "the resource tree is deeper than type, name and language";
      // Without this limit the cast below would cut the id: 0x10409 would pass for 0x0409.
      if (key.named || key.id > 0xFFFF) return "a resource language is not a language id";
      path.language = static_cast<uint16_t>(key.id);
      if (std::string why = ReadData(target, path); !why.empty()) return why;
      // Tested before the push, so exactly kMaxPeResources resources are accepted and the next one
      // is refused.
      if (out.size() == kMaxPeResources) return "too many resources";
      out.push_back(path);
    }
    return {};
  }

 private:
  [[nodiscard]] std::string ReadKey(uint32_t field, PeResourceKey& key) {
    key = {};
    if ((field & kHighBit) == 0) {
      key.id = field;
      return {};
    }
    const uint32_t offset = field & ~kHighBit;
    if (offset > tree_.size() || tree_.size() - offset < 2) return "a resource name lies outside the resource section";
    const uint32_t length = ReadLe(tree_, offset, 2);
    // The length counts UTF-16 units, not bytes: with 9 bytes left after the length field, a name
    // of 4 units fits and one of 5 is refused.
    if ((tree_.size() - offset - 2) / 2 < length) return "a resource name runs past the resource section";
    key.named = true;
    for (uint32_t u = 0; u < length; ++u)
      key.name.push_back(static_cast<char16_t>(ReadLe(tree_, offset + 2 + 2 * u, 2)));
    return {};
  }

  // The entry itself is found by its offset in the tree, but the address it holds is relative to
  // the image, so the bytes are looked up through the layout and may lie in another section.
  [[nodiscard]] std::string ReadData(uint32_t offset, PeResource& resource) {
    if (offset > tree_.size() || tree_.size() - offset < kDataEntrySize)
      return "a resource data entry lies outside the resource section";
    const uint32_t rva = ReadLe(tree_, offset, 4);
    const uint32_t size = ReadLe(tree_, offset + 4, 4);
    resource.codePage = ReadLe(tree_, offset + 8, 4);
    const int64_t fileOffset = layout_.FileOffset(rva, size);
    if (fileOffset < 0) return "a resource's data lies outside the file's sections";
    // Resources do not share bytes: more than the image holds means entries
    // pointing at the same data over and over.
    totalBytes_ += size;
    if (totalBytes_ > image_.size()) return "the resources add up to more than the image";
    // The running total is checked before this copy, so all the copies together never exceed the
    // size of the image.
    resource.bytes.assign(reinterpret_cast<const char*>(image_.data() + fileOffset), size);
    return {};
  }

  // Views and a reference, not copies: the image and the layout must outlive the reader.
  std::span<const uint8_t> image_;
  const Layout& layout_;
  std::span<const uint8_t> tree_;
  // Kept for the reader's whole life, so one reader serves one walk; a second walk from the root
  // would be refused as a loop.
  std::set<uint32_t> visited_;
  std::size_t totalBytes_ = 0;
};

// Names first, in the order of their UTF-16 units, then ids ascending: the
// loader finds an entry by binary search in that order.
struct KeyLess {
  // Only the field that `named` selects is compared. The name "B" sorts before id 1, and id 2
  // before id 10.
  bool operator()(const PeResourceKey& a, const PeResourceKey& b) const {
    if (a.named != b.named) return a.named;
    return a.named ? a.name < b.name : a.id < b.id;
  }
};

using Languages = std::map<uint16_t, const PeResource*>;
using Names = std::map<PeResourceKey, Languages, KeyLess>;
using Types = std::map<PeResourceKey, Names, KeyLess>;

std::size_t DirectorySize(std::size_t entries) { return kDirectoryHeaderSize + entries * kDirectoryEntrySize; }

// Writes a directory's header and returns the offset of its first entry.
std::size_t PutDirectoryHeader(std::string& out, std::size_t offset, const auto& children) {
  std::size_t named = 0;
  for (const auto& [key, child] : children) named += key.named ? 1 : 0;
  // The sort has put the named entries first, so two counts describe the split. The header's first
  // 12 bytes are not written and stay zero from the section's fill.
  WriteLe(out, offset + 12, static_cast<uint32_t>(named), 2);
  WriteLe(out, offset + 14, static_cast<uint32_t>(children.size() - named), 2);
  return offset + kDirectoryHeaderSize;
}

}  // namespace

// Use `resources` only when the returned string is empty: a refusal in the middle of the tree
// leaves a partial list.
std::string ReadResourceTree(std::span<const uint8_t> image, const Layout& layout, std::vector<PeResource>& resources) {
  resources.clear();
  const DataDirectory directory = layout.Directory(image, kResourceDirectory);
  if (directory.address == 0 && directory.size == 0) return {};
  const int index = layout.SectionAt(directory.address);
  if (index < 0) return "the resource directory lies outside the file's sections";
  const Section& section = layout.sections[static_cast<std::size_t>(index)];
  const int64_t start = layout.FileOffset(directory.address, 0);
  if (start < 0) return "the resource directory lies outside the file's sections";
  // The tree may use everything from its root to the end of the section's file-backed bytes; the
  // size in the data directory is not used as a limit. With raw data at 0x400, 0x200 bytes backed
  // and the root at 0x500, the length is 0x100.
  const std::size_t length = section.rawPointer + section.FileBackedSize() - static_cast<std::size_t>(start);
  TreeReader reader(image, layout, image.subspan(static_cast<std::size_t>(start), length));
  PeResource path;
  return reader.ReadDirectory(0, 0, path, resources);
}

// Works in two passes: the first adds up the size of each region, the second fills them with one
// cursor per region. Both must count the same bytes for the same items, or a region would run into
// the next. `section` is not touched until every check has passed.
std::string BuildResourceSection(const std::vector<PeResource>& resources, uint32_t rva, std::string& section) {
  // The maps sort the keys and hold pointers into `resources`, which must not change until the
  // section is written.
  Types types;
  for (const PeResource& r : resources) {
    // A larger id would have the high bit set and be read back as the offset of a name.
    if (r.type.named == false && r.type.id > 0x7FFFFFFF) return "a resource type id out of range";
    if (r.name.named == false && r.name.id > 0x7FFFFFFF) return "a resource id out of range";
    if ((r.type.named && r.type.name.size() > 0xFFFF) || (r.name.named && r.name.name.size() > 0xFFFF))
      return "a resource name is too long";
    // emplace does not overwrite, so a false `second` reveals the duplicate.
    if (!types[r.type][r.name].emplace(r.language, &r).second)
      return "two resources with the same type, name and language";
  }
  // Directories level by level, then the data entries, the names, the data.
  std::size_t size = DirectorySize(types.size());
  std::size_t leaves = 0;
  for (const auto& [type, names] : types) size += DirectorySize(names.size());
  for (const auto& [type, names] : types)
    for (const auto& [name, languages] : names) size += DirectorySize(languages.size()), leaves += languages.size();
  const std::size_t dataEntries = size;
  size += leaves * kDataEntrySize;
  const std::size_t strings = size;
  for (const auto& [type, names] : types) {
    // Two bytes of length and two per unit: a name of 4 units takes 10 bytes. A name used under
    // two types is stored, and counted, twice.
    if (type.named) size += 2 + 2 * type.name.size();
    for (const auto& [name, languages] : names)
      if (name.named) size += 2 + 2 * name.name.size();
  }
  // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
  auto alignData = [](std::size_t offset) { return (offset + kDataAlignment - 1) / kDataAlignment * kDataAlignment; };
  const std::size_t dataStart = alignData(size);
  size = dataStart;
  for (const PeResource& r : resources) {
    // Each resource adds its own rounded size to an aligned start, so the total is the same here,
    // in input order, as in the sorted order used for writing.
    size = alignData(size + r.bytes.size());
    // Summed in 64 bits so that it cannot wrap. The limit also keeps every offset below the high
    // bit, which is then free to serve as a flag.
    if (uint64_t{size} + rva > 0x7FFFFFFF) return "the resources are too large for an image";
  }

  // The zeros also serve as the alignment padding and as the last four bytes of each data entry,
  // which are not written below.
  section.assign(size, '\0');
  std::size_t nextDirectory = DirectorySize(types.size());
  std::size_t nextDataEntry = dataEntries, nextString = strings, nextData = dataStart;
  // Writes the first field of an entry. A name also goes to the string region, and the string
  // cursor moves past it.
  auto putKey = [&](std::size_t entry, const PeResourceKey& key) {
    if (!key.named) return WriteLe(section, entry, key.id, 4);
    WriteLe(section, entry, kHighBit | static_cast<uint32_t>(nextString), 4);
    WriteLe(section, nextString, static_cast<uint32_t>(key.name.size()), 2);
    for (std::size_t u = 0; u < key.name.size(); ++u) WriteLe(section, nextString + 2 + 2 * u, key.name[u], 2);
    nextString += 2 + 2 * key.name.size();
  };
  std::size_t typeEntry = PutDirectoryHeader(section, 0, types);
  // Name directories are filled in a second loop, because nextDirectory must pass all of them
  // before the first language directory gets its place.
  std::vector<std::pair<std::size_t, const Names*>> nameDirectories;
  for (const auto& [type, names] : types) {
    putKey(typeEntry, type);
    WriteLe(section, typeEntry + 4, kHighBit | static_cast<uint32_t>(nextDirectory), 4);
    nameDirectories.emplace_back(nextDirectory, &names);
    nextDirectory += DirectorySize(names.size());
    typeEntry += kDirectoryEntrySize;
  }
  for (const auto& [offset, names] : nameDirectories) {
    std::size_t nameEntry = PutDirectoryHeader(section, offset, *names);
    for (const auto& [name, languages] : *names) {
      putKey(nameEntry, name);
      WriteLe(section, nameEntry + 4, kHighBit | static_cast<uint32_t>(nextDirectory), 4);
      std::size_t languageEntry = nextDirectory + kDirectoryHeaderSize;
      // Languages are ids, so only the id count is set; the map already yields them in ascending
      // order.
      WriteLe(section, nextDirectory + 14, static_cast<uint32_t>(languages.size()), 2);
      nextDirectory += DirectorySize(languages.size());
      for (const auto& [language, resource] : languages) {
        WriteLe(section, languageEntry, language, 4);
        WriteLe(section, languageEntry + 4, static_cast<uint32_t>(nextDataEntry), 4);
        // Unlike the offsets in the directories, this is an address in the image: with `rva`
        // 0x5000 and data at 0x60 it is 0x5060.
        WriteLe(section, nextDataEntry, rva + static_cast<uint32_t>(nextData), 4);
        WriteLe(section, nextDataEntry + 4, static_cast<uint32_t>(resource->bytes.size()), 4);
        WriteLe(section, nextDataEntry + 8, resource->codePage, 4);
        section.replace(nextData, resource->bytes.size(), resource->bytes);
        nextData = alignData(nextData + resource->bytes.size());
        nextDataEntry += kDataEntrySize;
        languageEntry += kDirectoryEntrySize;
      }
      nameEntry += kDirectoryEntrySize;
    }
  }
  return {};
}

}  // namespace pe
