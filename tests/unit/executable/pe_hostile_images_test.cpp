// PE images laid out by hand, damaged and hostile: read when sound, refused
// with their reason otherwise.
#include <gtest/gtest.h>

#include "tools/executable/pe_resources.h"
#include "tests/support/minimal_pe.h"

namespace {

using minimal_pe::Put;

// The span only points into the string. A temporary passed here lives until the end of the full
// expression, which covers the Load call but nothing after it.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A resource tree laid out by hand, as another resource compiler might: one
// RCDATA 1 in language 0x409 holding "DATA".
std::string HandMadeTree() {
  // Each directory is a 16-byte header and one 8-byte entry, 0x18 bytes in all: the root at 0,
  // names at 0x18, languages at 0x30. The 16-byte data entry follows at 0x48 and the four data
  // bytes at 0x58, which ends the tree at 0x5C.
  std::string raw(0x5C, '\0');
  Put(raw, 14, 1, 2);  // root: one entry with an id
  Put(raw, 16, RT_RCDATA, 4);
  // The high bit says that the entry leads to another directory; the rest, 0x18, is its offset
  // from the start of the resource section.
  Put(raw, 20, 0x80000018, 4);
  Put(raw, 0x18 + 14, 1, 2);  // names
  Put(raw, 0x28, 1, 4);
  Put(raw, 0x2C, 0x80000030, 4);
  Put(raw, 0x30 + 14, 1, 2);  // languages
  Put(raw, 0x40, 0x409, 4);
  // Without the high bit the target is a data entry, so the tree ends here at its third level.
  Put(raw, 0x44, 0x48, 4);
  // Unlike the offsets in the directories, a data entry holds an address in the loaded image, so
  // the section's own address is added.
  Put(raw, 0x48, minimal_pe::kResourceRva + 0x58, 4);  // the data entry
  Put(raw, 0x4C, 4, 4);
  raw.replace(0x58, 4, "DATA");
  return raw;
}

TEST(PeHostileImages, ReadsATreeLaidOutByHand) {
  PeImage pe;
  ASSERT_EQ(pe.Load(Bytes(minimal_pe::Build(false, HandMadeTree()))), "");
  ASSERT_EQ(pe.Resources().size(), 1u);
  EXPECT_EQ(pe.Resources()[0].bytes, "DATA");
  EXPECT_EQ(pe.Resources()[0].language, 0x409);
}

// Damaged and hostile images are refused with their reason, never read out
// of bounds (the sanitizer builds check that).
TEST(PeHostileImages, AreRefusedWithTheirReason) {
  // Changes one 32-bit field of the tree, at an offset within the resource section; the lambda
  // after it takes offsets within the whole file.
  auto tree = [](std::size_t offset, uint32_t value) {
    std::string raw = HandMadeTree();
    Put(raw, offset, value, 4);
    return minimal_pe::Build(false, raw);
  };
  const std::string good = minimal_pe::Build(false, HandMadeTree());
  auto header = [&](std::size_t offset, uint32_t value, int bytes) {
    std::string image = good;
    Put(image, offset, value, bytes);
    return image;
  };
  // The directory count is the 4 bytes before the directories, and the resource directory, third
  // of the 8-byte pairs, is 16 bytes into them.
  const std::size_t directories = minimal_pe::DirectoryOffset(false);
  const std::size_t sections = minimal_pe::SectionTableOffset(false);
  // Most cases change a single field of a sound image. A PE header offset of 0xFFFFFFF0 would wrap
  // around to a small number if a size were added in 32 bits. The loop sends the name's entry back
  // to the root at offset 0. The huge count writes 0xFFFF0000 at offset 12, which leaves 0 named
  // entries and 65535 with ids, 524280 bytes of them. The last three cases put a directory, a leaf
  // or a name at a level where the tree does not allow it.
  struct Case {
    const char* name;
    std::string image;
    std::string reason;
  } cases[] = {
      {"empty", "", "not a PE image (no MZ header)"},
      {"cut in the optional header", good.substr(0, 0x80), "the optional header runs past the end of the file"},
      {"PE header past the end", header(0x3C, 0xFFFFFFF0, 4), "the PE header lies outside the file"},
      {"no PE signature", header(minimal_pe::kPeOffset, 0x4550585A, 4), "not a PE image (no PE signature)"},
      {"unknown magic", header(minimal_pe::kOptionalOffset, 0x999, 2), "unknown optional header magic"},
      {"huge directory count", header(directories - 4, 0xFFFFFFFF, 4), "the data directories run past the optional header"},
      {"no sections", header(minimal_pe::kCoffOffset + 2, 0, 2), "section count out of range"},
      {"huge section count", header(minimal_pe::kCoffOffset + 2, 0xFFFF, 2), "section count out of range"},
      {"section past the end", header(sections + 40 + 20, 0x100000, 4), "section 2 runs past the end of the file"},
      {"cut in a section", good.substr(0, 0x500), "section 2 runs past the end of the file"},
      {"file alignment", header(minimal_pe::kOptionalOffset + 36, 0x300, 4), "file alignment out of range"},
      {"resource directory outside the sections", header(directories + 16, 0x9000, 4),
       "the resource directory lies outside the file's sections"},
      {"directory loop", tree(0x2C, 0x80000000), "the resource directory loops"},
      {"huge entry count", tree(12, 0xFFFF0000), "a resource directory's entries run past the resource section"},
      {"name outside the section", tree(16, 0x80007000), "a resource name lies outside the resource section"},
      {"directory outside the section", tree(20, 0x80007000), "a resource directory lies outside the resource section"},
      {"data entry outside the section", tree(0x44, 0x7000), "a resource data entry lies outside the resource section"},
      {"data outside the sections", tree(0x48, 0x9000), "a resource's data lies outside the file's sections"},
      {"data size past its section", tree(0x4C, 0x1000), "a resource's data lies outside the file's sections"},
      {"tree too deep", tree(0x44, 0x80000048), "the resource tree is deeper than type, name and language"},
      {"leaf at the type level", tree(20, 0x48), "a resource entry lacks its names"},
      {"named language", tree(0x40, 0x80000050), "a resource language is not a language id"},
  };
  for (const Case& c : cases) {
    PeImage pe;
    // Comparing the exact reason shows that the intended check refused the image, not another one
    // that happened to fail first.
    EXPECT_EQ(pe.Load(Bytes(c.image)), c.reason) << c.name;
    EXPECT_TRUE(pe.Resources().empty()) << c.name;
  }
}

}  // namespace
