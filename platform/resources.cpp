/*
 * Finds a resource bundle at the end of an image or a file and keeps its entries searchable by
 * type and id or name. LoadFromFile reads just the bundle's bytes and hands them to Load, which
 * parses them into a separate list and passes that to Assign once the whole index has proved
 * sound. entries_ holds the data in order and index_ maps keys to positions in it, so Put, Assign
 * and Remove change both together. OwnResources and OwnResourcesError share one bundle and its
 * error under ownLock, filled by whichever is called first.
 */
#include "platform/resources.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/strings.h"

namespace {

// The launcher's own little-endian reader: tools/executable/little_endian.h
// comes with the writers, which the launcher does not link.
uint64_t ReadLe(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  // Starts at the highest byte and shifts it up as lower ones follow: the bytes 34 12 give 0x12,
  // then 0x1234.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// A cursor over the index that refuses to move past its end.
class Reader {
 public:
  // The position must not exceed the size, or the subtractions below wrap round; Load checks
  // indexOffset before it builds a reader.
  Reader(std::span<const uint8_t> bytes, std::size_t position) : bytes_(bytes), position_(position) {}
  [[nodiscard]] bool Take(int width, uint64_t& value) {
    if (bytes_.size() - position_ < static_cast<std::size_t>(width)) return false;
    value = ReadLe(bytes_.data() + position_, width);
    position_ += static_cast<std::size_t>(width);
    return true;
  }
  std::size_t Remaining() const { return bytes_.size() - position_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t position_;
};

}  // namespace

std::size_t BundleSizeAtEnd(std::span<const uint8_t> image) {
  if (image.size() < kBundleTrailerSize) return 0;
  const uint8_t* trailer = image.data() + image.size() - kBundleTrailerSize;
  if (std::memcmp(trailer + 16, kBundleMagic, sizeof kBundleMagic) != 0) return 0;
  const uint64_t size = ReadLe(trailer + 8, 8);
  // The size counts the trailer too, so less than 24 is impossible, and more than the image would
  // put the bundle's start before the image's.
  if (size < kBundleTrailerSize || size > image.size()) return 0;
  return static_cast<std::size_t>(size);
}

std::string ResourceBundle::Load(std::span<const uint8_t> image) {
  // Emptied first, so that a refusal at any point below leaves no entries from an earlier load.
  Assign({});
  if (image.size() < kBundleTrailerSize ||
      std::memcmp(image.data() + image.size() - kBundleTrailerSize + 16, kBundleMagic, sizeof kBundleMagic) != 0)
    return "no resource bundle";
  const std::size_t size = BundleSizeAtEnd(image);
  // The magic has matched by now, so 0 can only mean a bad size field.
  if (size == 0) return "bundle size out of range";
  const auto bundle = image.subspan(image.size() - size);
  const std::size_t indexEnd = size - kBundleTrailerSize;
  const uint64_t indexOffset = ReadLe(bundle.data() + indexEnd, 8);
  if (indexOffset > indexEnd) return "index offset out of range";

  Reader reader(bundle.first(indexEnd), static_cast<std::size_t>(indexOffset));
  uint64_t count = 0;
  if (!reader.Take(4, count)) return "index truncated";
  // Each entry takes at least 28 bytes; a larger count cannot be real.
  if (count > reader.Remaining() / 28) return "entry count out of range";
  std::vector<ResourceEntry> entries;
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t type = 0, named = 0, id = 0, nameUnits = 0, offset = 0, length = 0;
    if (!reader.Take(2, type) || !reader.Take(2, named) || !reader.Take(4, id) || !reader.Take(4, nameUnits))
      return "index truncated";
    if (named > 1) return "bad entry kind";
    if (nameUnits > reader.Remaining() / 2) return "name out of range";
    ResourceEntry entry;
    entry.type = static_cast<uint16_t>(type);
    entry.named = named == 1;
    // Goes through uint32_t to keep the 32 bits as they are: 0xFFFFFFFF becomes -1.
    entry.id = static_cast<int32_t>(static_cast<uint32_t>(id));
    for (uint64_t u = 0; u < nameUnits; ++u) {
      uint64_t unit = 0;
      if (!reader.Take(2, unit)) return "name out of range";
      entry.name.push_back(static_cast<char16_t>(unit));
    }
    if (!reader.Take(8, offset) || !reader.Take(8, length)) return "index truncated";
    // The data must lie wholly before the index. Subtracting after the first test avoids an
    // overflow in offset + length: with an index at 100, an offset of 90 allows a length of up to
    // 10.
    if (offset > indexOffset || length > indexOffset - offset) return "entry data out of range";
    entry.bytes.assign(reinterpret_cast<const char*>(bundle.data() + offset), static_cast<std::size_t>(length));
    entries.push_back(std::move(entry));
  }
  Assign(std::move(entries));
  return {};
}

std::string ResourceBundle::LoadFromFile(const std::string& nativePath) {
  Assign({});
  std::ifstream file(nativePath, std::ios::binary | std::ios::ate);
  if (!file) return "cannot open " + nativePath;
  const auto fileSize = static_cast<uint64_t>(file.tellg());
  if (fileSize < kBundleTrailerSize) return {};
  uint8_t trailer[kBundleTrailerSize];
  file.seekg(static_cast<std::streamoff>(fileSize - kBundleTrailerSize));
  file.read(reinterpret_cast<char*>(trailer), kBundleTrailerSize);
  if (!file || std::memcmp(trailer + 16, kBundleMagic, sizeof kBundleMagic) != 0) return {};  // no bundle
  const uint64_t size = ReadLe(trailer + 8, 8);
  // With the magic present a bad size is an error, unlike the cases above, which count as a file
  // without a bundle.
  if (size < kBundleTrailerSize || size > fileSize) return "bundle size out of range";
  // Only the bundle itself is read, not the whole executable.
  std::vector<uint8_t> bundle(static_cast<std::size_t>(size));
  file.seekg(static_cast<std::streamoff>(fileSize - size));
  file.read(reinterpret_cast<char*>(bundle.data()), static_cast<std::streamsize>(size));
  if (!file) return "cannot read " + nativePath;
  return Load(bundle);
}

ResourceBundle::Key ResourceBundle::KeyOf(uint16_t type, const std::u16string& name) {
  // The flag keeps a named entry apart from the one with integer id 0, and lower case makes "Logo"
  // and "LOGO" the same key.
  return {type, true, 0, LowerCaseAscii(name)};
}

ResourceBundle::Key ResourceBundle::KeyOf(const ResourceEntry& entry) {
  return entry.named ? KeyOf(entry.type, entry.name) : KeyOf(entry.type, entry.id);
}

const std::string* ResourceBundle::Find(const Key& key) const {
  const auto it = index_.find(key);
  // The pointer leads into entries_, so a later Put, Assign or Remove may invalidate it.
  return it == index_.end() ? nullptr : &entries_[it->second].bytes;
}

const std::string* ResourceBundle::Find(uint16_t type, int32_t id) const { return Find(KeyOf(type, id)); }

const std::string* ResourceBundle::Find(uint16_t type, const std::u16string& name) const {
  return Find(KeyOf(type, name));
}

std::u16string ResourceBundle::FindString(int32_t id) const {
  const std::string* bytes = Find(RT_STRING, id);
  if (!bytes) return {};
  // Halving drops an odd last byte: 5 bytes give 2 units.
  std::u16string text(bytes->size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<uint8_t>((*bytes)[2 * i]) |
                                    static_cast<uint8_t>((*bytes)[2 * i + 1]) << 8);
  return text;
}

void ResourceBundle::Put(ResourceEntry entry) {
  // The key is taken before the entry is moved from. A replaced entry goes to the end, not to its
  // former place.
  Key key = KeyOf(entry);
  Remove(key);
  entries_.push_back(std::move(entry));
  index_[std::move(key)] = entries_.size() - 1;
}

void ResourceBundle::Assign(std::vector<ResourceEntry> entries) {
  // The last entry of a key wins, at its own place, as Put one after the
  // other would leave it.
  std::map<Key, std::size_t> index;
  std::vector<ResourceEntry> kept;
  // Walking backwards, the first entry met for a key is its last one, and emplace refuses the
  // earlier ones. From A1, B, A2 it keeps A2, B, which the reversal turns into B, A2. The 0 is a
  // placeholder until the final positions are known.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (index.emplace(KeyOf(*it), 0).second) kept.push_back(std::move(*it));
  std::reverse(kept.begin(), kept.end());
  for (std::size_t k = 0; k < kept.size(); ++k) index[KeyOf(kept[k])] = k;
  entries_ = std::move(kept);
  index_ = std::move(index);
}

bool ResourceBundle::Remove(const Key& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  const std::size_t position = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  // Entries behind the gap have moved down by one: with position 1 of four removed, 2 and 3 become
  // 1 and 2. This visits the whole index, which is why Assign does not go through Put.
  for (auto& [other, at] : index_)
    if (at > position) --at;
  return true;
}

bool ResourceBundle::Remove(uint16_t type, int32_t id) { return Remove(KeyOf(type, id)); }

bool ResourceBundle::Remove(uint16_t type, const std::u16string& name) { return Remove(KeyOf(type, name)); }

namespace {

std::mutex ownLock;
std::optional<ResourceBundle> ownBundle;
std::string ownError;  // why ownBundle could not be read

// With ownLock held.
void ReadOwnResourcesOnce() {
  if (ownBundle) return;
  // Set before reading, so a failed read also counts as done and is not tried again.
  ownBundle.emplace();
  ownError = LoadOwnResources(*ownBundle);
}

}  // namespace

const ResourceBundle& OwnResources() {
  std::lock_guard guard(ownLock);
  ReadOwnResourcesOnce();
  return *ownBundle;
}

std::string OwnResourcesError() {
  std::lock_guard guard(ownLock);
  ReadOwnResourcesOnce();
  return ownError;
}

void SetOwnResourcesForTesting(std::optional<ResourceBundle> bundle) {
  std::lock_guard guard(ownLock);
  // An empty optional makes the next access read the executable's resources again.
  ownBundle = std::move(bundle);
  ownError.clear();
}
