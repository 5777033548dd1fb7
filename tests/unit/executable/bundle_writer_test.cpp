// The bundle a Linux launcher carries, written and read back: what the
// writer lays out is what the launcher's reader (platform/resources.h) takes,
// and every way of damaging it is refused.
#include "tools/executable/bundle_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/sample_bundle.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ResourceBundle, RoundTripAfterExecutableBytes) {
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one. The serializer is not told what goes in front, so the reader has to
  // find the bundle from the end of the image.
  const std::string image = std::string("\x7f" "ELF pretend executable") + SerializeBundle(SampleBundle());
  ResourceBundle read;
  ASSERT_EQ(read.Load(Bytes(image)), "");
  ASSERT_EQ(read.Entries().size(), 4u);
  ASSERT_NE(read.Find(RT_RCDATA, 64832), nullptr);
  // The length is given because the text holds a zero byte: 8 letters, the zero and 5 more letters
  // make 14.
  EXPECT_EQ(*read.Find(RT_RCDATA, 64832), std::string("settings\0bytes", 14));
  ASSERT_NE(read.Find(RT_RCDATA, u"COLUS"), nullptr) << "names are found without regard to case";
  EXPECT_EQ(*read.Find(RT_RCDATA, u"colus"), "font");
  EXPECT_EQ(*read.Find(RT_STRING, 4), std::string("D\0o\0", 4));
  ASSERT_NE(read.Find(RT_RCDATA, -1), nullptr);
  EXPECT_EQ(read.Find(RT_STRING, 64832), nullptr) << "type is part of the key";
  EXPECT_EQ(read.Find(RT_RCDATA, 5), nullptr);
}

TEST(ResourceBundle, PutReplacesSameKey) {
  ResourceBundle bundle = SampleBundle();
  bundle.Put({RT_RCDATA, false, 64832, {}, "new"});
  // This name differs from the sample's COLUS only in case, so it has to replace that entry. Two
  // entries added instead of replaced would make the count below 6.
  bundle.Put({RT_RCDATA, true, 0, u"colus", "new font"});
  ResourceBundle read;
  ASSERT_EQ(read.Load(Bytes(SerializeBundle(bundle))), "");
  EXPECT_EQ(read.Entries().size(), 4u);
  EXPECT_EQ(*read.Find(RT_RCDATA, 64832), "new");
  EXPECT_EQ(*read.Find(RT_RCDATA, u"Colus"), "new font");
}

// Every way of damaging a bundle is refused without reading out of bounds
// (the sanitizer builds check the "without").
TEST(ResourceBundle, DamagedBundlesAreRefused) {
  const std::string good = SerializeBundle(SampleBundle());
  // Overwrites a little-endian 64-bit field counted from the end, where the trailer lies: the
  // index offset starts 24 bytes before the end and the bundle size 16.
  auto patch64 = [](std::string s, std::size_t fromEnd, uint64_t value) {
    for (int i = 0; i < 8; ++i) s[s.size() - fromEnd + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return s;
  };
  // Puts the little-endian value together from its highest byte down. No program bytes stand
  // before this bundle, so the offset is also a position in the string.
  const uint64_t indexOffset = [&] {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(good[good.size() - 24 + static_cast<std::size_t>(i)]);
    return v;
  }();
  std::string hugeCount = good;
  for (int i = 0; i < 4; ++i) hugeCount[indexOffset + static_cast<std::size_t>(i)] = '\xff';
  std::string entryPastIndex = good;  // first entry's size field
  // The entry count takes 4 bytes and the entry's earlier fields 20, which puts its size 24 bytes
  // into the index. Eight bytes of 0x7f make a size far beyond the image.
  for (int i = 0; i < 8; ++i) entryPastIndex[indexOffset + 4 + 12 + 8 + static_cast<std::size_t>(i)] = '\x7f';
  struct Case {
    const char* name;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"no magic", "just an executable"},
      {"trailer only, truncated", good.substr(good.size() - 20)},
      {"bundle size beyond the image", patch64(good, 16, good.size() + 1)},
      {"bundle size below the trailer", patch64(good, 16, 3)},
      {"index offset beyond the index", patch64(good, 24, good.size())},
      {"index truncated", good.substr(0, indexOffset + 6) + good.substr(good.size() - 24)},
      {"entry count beyond the index", hugeCount},
      {"entry data beyond the index", entryPastIndex},
  };
  for (const auto& c : cases) {
    ResourceBundle read;
    EXPECT_NE(read.Load(Bytes(c.image)), "") << c.name;
    // A refused load leaves no entries behind, not even those read before the damage was met.
    EXPECT_TRUE(read.Entries().empty()) << c.name;
  }
}

TEST(ResourceBundle, WriteToExecutableReplacesOldBundleAndKeepsMode) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("bundle_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "launcher").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "program bytes";
  }
  // A file made by ofstream normally has no execute bit, so it is set here for the writer to
  // preserve.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  ResourceBundle first;
  first.Put({RT_RCDATA, false, 1, {}, "first"});
  ASSERT_EQ(WriteBundleToExecutable(path, first), "");
  ResourceBundle second;
  second.Put({RT_RCDATA, false, 2, {}, "second"});
  ASSERT_EQ(WriteBundleToExecutable(path, second), "");

  ResourceBundle read;
  ASSERT_EQ(read.LoadFromFile(path), "");
  EXPECT_EQ(read.Find(RT_RCDATA, 1), nullptr);
  ASSERT_NE(read.Find(RT_RCDATA, 2), nullptr);
  // The 13 program bytes and the second bundle are all that may remain. A writer that appended
  // without cutting off the first bundle would still pass the lookups above, but not this size
  // check.
  EXPECT_EQ(std::filesystem::file_size(path), std::string("program bytes").size() + SerializeBundle(second).size());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  std::filesystem::remove_all(dir);
}

}  // namespace
