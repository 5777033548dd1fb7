// A Windows launcher's icon: an .ico file's images stamped as RT_ICON
// resources with the group MAINICON.
#include "tools/skinwright/icon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/minimal_pe.h"
#include "tests/unit/skinwright/windows_launcher_file.h"
#include "tools/executable/pe_layout.h"
#include "tools/executable/pe_resources.h"
#include "tools/skinwright/show.h"
#include "tools/skinwright/stamp.h"

namespace {

// The span borrows the string's storage without copying it. In image.Load(Bytes(Read())) the
// temporary string lives until that whole expression ends, which covers the Load call but nothing
// after it.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes value lowest byte first: Le(258, 2) gives the bytes 02 01. Keep width at 4 or less, since
// shifting a 32-bit value by 32 or more bits is undefined.
std::string Le(uint32_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  return out;
}

// The 8 leading bytes of an icon directory entry.
std::string Entry(int size, int bits) {
  // Width and height get one byte each, so 256 cannot be stored and is written as 0: Entry(0, 32)
  // is the 256x256 image that the show text later reports. The fields add up to 1 + 1 + 2 + 2 + 2
  // = 8 bytes.
  return std::string(1, static_cast<char>(size & 0xFF)) + std::string(1, static_cast<char>(size & 0xFF)) +
         std::string(2, '\0') + Le(1, 2) + Le(static_cast<uint32_t>(bits), 2);
}

// Builds an .ico file: a 6-byte header, one 16-byte directory entry per image, then the image
// bytes back to back in the same order.
std::string IconFile(const std::vector<std::pair<std::string, std::string>>& images) {
  std::string head = Le(0, 2) + Le(1, 2) + Le(static_cast<uint32_t>(images.size()), 2), data;
  // Image bytes begin after the whole directory. With two images that is 6 + 32 = 38, so a 6-byte
  // first image sits at 38 and the second at 44.
  const std::size_t start = 6 + 16 * images.size();
  for (const auto& [entry, bytes] : images) {
    // The offset uses data.size() before this image is appended, so the append has to come after
    // this line.
    head += entry + Le(static_cast<uint32_t>(bytes.size()), 4) + Le(static_cast<uint32_t>(start + data.size()), 4);
    data += bytes;
  }
  return head + data;
}

// The group resource repeats the .ico directory, but each entry ends in a 2-byte resource id where
// the file has a 4-byte offset, making 14 bytes instead of 16.
std::string Group(const std::vector<std::tuple<std::string, std::size_t, int>>& entries) {
  std::string group = Le(0, 2) + Le(1, 2) + Le(static_cast<uint32_t>(entries.size()), 2);
  for (const auto& [entry, size, id] : entries)
    group += entry + Le(static_cast<uint32_t>(size), 4) + Le(static_cast<uint32_t>(id), 2);
  return group;
}

// Looks up by name when one is given and ignores id then, which is why callers pass 0; with an
// empty name it matches unnamed resources by id. The result is null when nothing matches, and
// image must stay alive while the pointer is in use.
const PeResource* FindResource(const PeImage& image, uint32_t type, uint32_t id, const std::u16string& name = {}) {
  for (const PeResource& r : image.Resources())
    if (!r.type.named && r.type.id == type && r.name.named == !name.empty() && (name.empty() ? r.name.id == id : r.name.name == name))
      return &r;
  return nullptr;
}

class IconTest : public WindowsLauncherFile {
 protected:
  // Sets the icon and nothing else in the request. A failed read is reported with EXPECT_EQ
  // because ASSERT_EQ cannot be used in a function that returns a value.
  StampRequest IconRequest(const std::string& ico) {
    std::vector<IconImage> images;
    EXPECT_EQ(ReadIconFile(ico, images), "");
    StampRequest request;
    request.icon = images;
    return request;
  }
};

TEST_F(IconTest, StampsTheImagesAndTheirGroup) {
  Write(minimal_pe::Build(true));
  // The contents need not be real pictures, as the stamp copies them unread. The escape \x89 ends
  // by itself here because P is not a hexadecimal digit.
  const std::string small = "BMP 16", large = "\x89PNG 256";
  ASSERT_EQ(StampExecutable(launcher, IconRequest(IconFile({{Entry(16, 32), small}, {Entry(0, 32), large}}))), "");
  PeImage image;
  ASSERT_EQ(image.Load(Bytes(Read())), "");
  const PeResource* group = FindResource(image, kIconGroupType, 0, u"MAINICON");
  ASSERT_NE(group, nullptr);
  // Ids are handed out from 1 in the order of the .ico file, and the sizes are those of the raw
  // image bytes, 6 and 8.
  EXPECT_EQ(group->bytes, Group({{Entry(16, 32), small.size(), 1}, {Entry(0, 32), large.size(), 2}}));
  EXPECT_EQ(group->language, kNewResourceLanguage);
  ASSERT_NE(FindResource(image, kIconType, 1), nullptr);
  EXPECT_EQ(FindResource(image, kIconType, 1)->bytes, small);
  EXPECT_EQ(FindResource(image, kIconType, 2)->bytes, large);
  std::string shown;
  ASSERT_EQ(ShowExecutable(launcher, shown), "");
  EXPECT_NE(shown.find("icon (MAINICON): 2 images (16x16, 256x256)\n"), std::string::npos) << shown;
}

// The old MAINICON's images go, unless another group shows them too; the
// group keeps its language; the new image takes the lowest free id.
TEST_F(IconTest, ReplacesTheOldIconAndKeepsWhatOthersUse) {
  std::vector<PeResource> before;
  // An empty name makes the resource go by its id; a given name makes it a named one.
  auto add = [&](uint32_t type, uint32_t id, std::u16string name, std::string bytes) {
    PeResource r;
    r.type.id = type;
    r.name = {!name.empty(), id, name};
    r.language = 0x409;
    r.bytes = std::move(bytes);
    before.push_back(std::move(r));
  };
  add(kIconType, 1, {}, "only main");
  add(kIconType, 2, {}, "shared");
  add(kIconType, 3, {}, "other's own");
  // The sizes 9, 6 and 11 in the two groups are the lengths of the image strings above. Image 1
  // belongs to MAINICON alone, image 2 to both groups and image 3 to OTHER alone.
  add(kIconGroupType, 0, u"MAINICON", Group({{Entry(16, 8), 9, 1}, {Entry(32, 8), 6, 2}}));
  add(kIconGroupType, 0, u"OTHER", Group({{Entry(32, 8), 6, 2}, {Entry(48, 8), 11, 3}}));
  std::string section;
  ASSERT_EQ(pe::BuildResourceSection(before, minimal_pe::kResourceRva, section), "");
  Write(minimal_pe::Build(false, section));

  ASSERT_EQ(StampExecutable(launcher, IconRequest(IconFile({{Entry(24, 32), "new"}}))), "");
  PeImage image;
  ASSERT_EQ(image.Load(Bytes(Read())), "");
  ASSERT_NE(FindResource(image, kIconType, 1), nullptr);
  // Id 1 is free again once "only main" is dropped, so the new image lands there rather than at 4.
  EXPECT_EQ(FindResource(image, kIconType, 1)->bytes, "new");
  EXPECT_EQ(FindResource(image, kIconType, 2)->bytes, "shared");
  EXPECT_EQ(FindResource(image, kIconType, 3)->bytes, "other's own");
  // before[4] is the OTHER group, the fifth resource added; keep that order if resources are
  // inserted above.
  EXPECT_EQ(FindResource(image, kIconGroupType, 0, u"OTHER")->bytes, before[4].bytes);
  const PeResource* group = FindResource(image, kIconGroupType, 0, u"MAINICON");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->bytes, Group({{Entry(24, 32), 3, 1}}));
  EXPECT_EQ(group->language, 0x409);
  // Five before, less "only main", plus "new": three images and two groups.
  EXPECT_EQ(image.Resources().size(), 5u);
}

TEST_F(IconTest, RefusesDamagedIconFilesAndLinuxLaunchers) {
  const std::string good = IconFile({{Entry(16, 32), "image"}});
  std::string outside = good;
  // Byte 18 is the lowest byte of the offset: 6 of header, 8 of leading entry bytes and 4 of
  // length come before it. The offset goes from 22 to 127, past the end of the 27-byte file.
  outside[6 + 12] = '\x7f';  // the image's offset
  // The directory of a one-image file ends at byte 22, so 20 bytes cut it short. Dropping the last
  // byte leaves 26, one less than the image at 22 with its 5 bytes needs.
  struct Case {
    const char* name;
    std::string file;
    std::string reason;
  } cases[] = {
      {"empty", "", "not an icon file"},
      {"a cursor", Le(0, 2) + Le(2, 2) + Le(1, 2), "not an icon file"},
      {"no images", Le(0, 2) + Le(1, 2) + Le(0, 2), "the icon file holds no images or too many"},
      {"directory cut short", good.substr(0, 20), "the icon file's directory is cut short"},
      {"image outside the file", outside, "icon image 1 lies outside the file"},
      {"image cut short", good.substr(0, good.size() - 1), "icon image 1 lies outside the file"},
  };
  for (const Case& c : cases) {
    std::vector<IconImage> images;
    EXPECT_EQ(ReadIconFile(c.file, images), c.reason) << c.name;
  }
  // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
  // \x7f escape.
  const std::string linux = "\x7f" "ELF launcher";
  Write(linux);
  // The icon file is the good one, so the refusal comes from the kind of launcher alone.
  EXPECT_EQ(StampExecutable(launcher, IconRequest(good)), "--icon needs a Windows launcher");
  EXPECT_EQ(Read(), linux);
}

}  // namespace
