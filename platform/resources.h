// The executable's own resources, as the launcher reads them at run time. On
// Linux they are a bundle appended to the executable file; on Windows they
// are the module's PE resources, read into the same ResourceBundle (the
// string table's blocks through string_block.h). Writing either form is
// Skinwright's (tools/executable).
//
// The bundle:
// Layout (all integers little-endian), counted from the bundle's first byte:
//   data     the resources' bytes, back to back
//   index    count:u32, then per entry: type:u16, named:u16 (0 integer id,
//            1 name), id:i32 (0 when named), nameUnits:u32, the name in
//            UTF-16LE, offset:u64, size:u64
//   trailer  indexOffset:u64, bundleSize:u64, the 8 bytes "LNCHRSRC"
// The trailer ends the file, so the bundle is found from the end. Every count
// and offset is checked against the bundle before it is used.
#pragma once

#include "platform/win32.h"  // first: takes back windows.h names that are ours

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

enum ResourceType : uint16_t {
  RT_STRING = 6,   // one entry per string id, UTF-16LE without terminator
  RT_RCDATA = 10,  // raw data
};

struct ResourceEntry {
  uint16_t type = RT_RCDATA;
  bool named = false;
  int32_t id = 0;
  std::u16string name;  // when named; looked up without regard to ASCII case
  std::string bytes;
};

class ResourceBundle {
 public:
  // Reads a bundle from the end of an image (an executable file's bytes or
  // the bundle alone). Returns an empty string or why the bundle is refused.
  [[nodiscard]] std::string Load(std::span<const uint8_t> image);
  // Reads the bundle appended to a file; a file without one gives an empty
  // bundle and no error.
  [[nodiscard]] std::string LoadFromFile(const std::string& nativePath);

  const std::string* Find(uint16_t type, int32_t id) const;
  const std::string* Find(uint16_t type, const std::u16string& name) const;
  // The string table's entry `id` (UTF-16LE, no terminator); empty when absent.
  std::u16string FindString(int32_t id) const;
  const std::vector<ResourceEntry>& Entries() const { return entries_; }

  // Adds or replaces an entry with the same type and id or name.
  void Put(ResourceEntry entry);
  // Replaces all entries at once, as Put one after the other would, in time
  // n log n (readers of large tables use it).
  void Assign(std::vector<ResourceEntry> entries);
  bool Remove(uint16_t type, int32_t id);
  bool Remove(uint16_t type, const std::u16string& name);

 private:
  // Type, named, id, name in lower case: one entry per key. The index keeps
  // lookups cheap in large tables (a string table of thousands of ids).
  using Key = std::tuple<uint16_t, bool, int32_t, std::u16string>;
  static Key KeyOf(uint16_t type, const std::u16string& name);
  static Key KeyOf(uint16_t type, int32_t id) { return {type, false, id, {}}; }
  static Key KeyOf(const ResourceEntry& entry);
  const std::string* Find(const Key& key) const;
  bool Remove(const Key& key);

  std::vector<ResourceEntry> entries_;
  std::map<Key, std::size_t> index_;  // key -> position in entries_
};

// The bundle's last bytes, which end its trailer.
inline constexpr char kBundleMagic[8] = {'L', 'N', 'C', 'H', 'R', 'S', 'R', 'C'};
inline constexpr std::size_t kBundleTrailerSize = 24;

// The length of the bundle at the end of an image, 0 when there is none.
std::size_t BundleSizeAtEnd(std::span<const uint8_t> image);

// The running executable's resources, read once; none when they cannot be
// read. Tests may install their own.
const ResourceBundle& OwnResources();
// Why the running executable's resources could not be read (reading them
// first if need be): empty when they were, or when it carries none.
std::string OwnResourcesError();
void SetOwnResourcesForTesting(std::optional<ResourceBundle> bundle);
// Reads the running executable's resources (per platform): on Linux the
// bundle appended to the file, on Windows the module's PE resources.
// Returns an empty string or why they cannot be read; `bundle` is then
// empty.
[[nodiscard]] std::string LoadOwnResources(ResourceBundle& bundle);
