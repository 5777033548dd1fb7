/*
 * Converts between the two directory forms of an icon: ReadIconFile splits an .ico file into
 * images, and PutMainIcon stores them as separate resources with a new group naming their ids.
 * Each image keeps the 8 directory bytes both forms share; size and id are written afresh. Both
 * functions return an empty string on success.
 */
#include "tools/skinwright/icon.h"

#include <set>

#include "platform/strings.h"
#include "tools/executable/little_endian.h"

namespace {

// An .ico file: reserved 0, type 1, count, then 16-byte entries whose last
// four bytes are the image's offset in the file. A group resource: the same
// 6-byte header, then 14-byte entries ending in the image's resource id.
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::size_t kMaxImages = 256;

// The icon image ids a group resource names; none when it is malformed.
std::vector<int32_t> GroupIds(const std::string& group) {
  std::vector<int32_t> ids;
  if (group.size() < kHeaderSize) return ids;
  const std::size_t count = ReadLe(group, 4, 2);
  // Stops at the count or at the last whole entry, whichever comes first: 34 bytes hold 6 + 2 *
  // 14, so a count of 5 still gives two ids.
  for (std::size_t k = 0; k < count && kHeaderSize + (k + 1) * kGroupEntrySize <= group.size(); ++k)
    ids.push_back(static_cast<int32_t>(ReadLe(group, kHeaderSize + k * kGroupEntrySize + 12, 2)));
  return ids;
}

}  // namespace

std::string ReadIconFile(const std::string& file, std::vector<IconImage>& images) {
  images.clear();
  if (file.size() < kHeaderSize || ReadLe(file, 0, 2) != 0 || ReadLe(file, 2, 2) != 1) return "not an icon file";
  const std::size_t count = ReadLe(file, 4, 2);
  if (count == 0 || count > kMaxImages) return "the icon file holds no images or too many";
  // Counts the whole entries that fit: 38 bytes leave 32 after the header, enough for 2.
  if ((file.size() - kHeaderSize) / kFileEntrySize < count) return "the icon file's directory is cut short";
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t entry = kHeaderSize + k * kFileEntrySize;
    const uint32_t size = ReadLe(file, entry + 8, 4);
    const uint32_t offset = ReadLe(file, entry + 12, 4);
    // The offset is tested first, so the subtraction cannot wrap around.
    if (size == 0 || offset > file.size() || size > file.size() - offset)
      return "icon image " + std::to_string(k + 1) + " lies outside the file";
    images.push_back({file.substr(entry, 8), file.substr(offset, size)});
  }
  return {};
}

std::string PutMainIcon(ResourceBundle& bundle, const std::vector<IconImage>& images) {
  if (images.empty() || images.size() > kMaxImages) return "an icon needs 1 to 256 images";
  // `used` holds the icon ids taken in the bundle, `old` those of the present main icon,
  // `elsewhere` those of other groups.
  std::set<int32_t> elsewhere, used;
  std::vector<int32_t> old;
  for (const ResourceEntry& entry : bundle.Entries()) {
    if (entry.type == kIconType && !entry.named) used.insert(entry.id);
    if (entry.type != kIconGroupType) continue;
    const bool main = entry.named && LowerCaseAscii(entry.name) == LowerCaseAscii(std::u16string(kMainIconName));
    for (int32_t id : GroupIds(entry.bytes)) {
      if (main)
        old.push_back(id);
      else
        elsewhere.insert(id);
    }
  }
  // Waits until all groups are read, since a later one may share an image. A shared id stays in
  // `used`, so no new image overwrites it.
  for (int32_t id : old) {
    if (elsewhere.count(id)) continue;
    bundle.Remove(kIconType, id);
    used.erase(id);
  }
  std::string group;
  AppendLe(group, 0, 2);
  AppendLe(group, 1, 2);
  AppendLe(group, static_cast<uint32_t>(images.size()), 2);
  int32_t id = 1;
  // Ids only go up: with 1 and 3 taken, two images get 2 and 4.
  for (const IconImage& image : images) {
    while (used.count(id)) ++id;
    // The group entry has two bytes for the id.
    if (id > 0xFFFF) return "no free icon image ids";
    used.insert(id);
    // 8 bytes here, 4 of size and 2 of id make up the 14 of a group entry.
    group += image.entry;
    AppendLe(group, static_cast<uint32_t>(image.bytes.size()), 4);
    AppendLe(group, static_cast<uint32_t>(id), 2);
    bundle.Put({kIconType, false, id, {}, image.bytes});
  }
  // Comes last because the group's bytes are complete only when every image has its id.
  bundle.Put({kIconGroupType, true, 0, kMainIconName, group});
  return {};
}
