#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

ResourceBundle SampleBundle() {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, 64832, {}, std::string("settings\0bytes", 14)});
  bundle.Put({RT_RCDATA, true, 0, u"Colus", "font"});
  bundle.Put({RT_STRING, false, 4, {}, std::string("D\0o\0", 4)});
  bundle.Put({RT_RCDATA, false, -1, {}, ""});
  return bundle;
}

TEST(ResourceBundle, RoundTripAfterExecutableBytes) {
  const std::string image = std::string("\x7f" "ELF pretend executable") + SampleBundle().Serialize();
  ResourceBundle read;
  ASSERT_EQ(read.Load(Bytes(image)), "");
  ASSERT_EQ(read.Entries().size(), 4u);
  ASSERT_NE(read.Find(RT_RCDATA, 64832), nullptr);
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
  bundle.Put({RT_RCDATA, true, 0, u"colus", "new font"});
  ResourceBundle read;
  ASSERT_EQ(read.Load(Bytes(bundle.Serialize())), "");
  EXPECT_EQ(read.Entries().size(), 4u);
  EXPECT_EQ(*read.Find(RT_RCDATA, 64832), "new");
  EXPECT_EQ(*read.Find(RT_RCDATA, u"Colus"), "new font");
}

TEST(ResourceBundle, LookupsFollowRemovalsAndReplacements) {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, 1, {}, "a"});
  bundle.Put({RT_RCDATA, true, 0, u"Font", "b"});
  bundle.Put({RT_STRING, false, 1, {}, "c"});
  EXPECT_TRUE(bundle.Remove(RT_RCDATA, u"FONT"));
  EXPECT_FALSE(bundle.Remove(RT_RCDATA, u"FONT"));
  ASSERT_NE(bundle.Find(RT_STRING, 1), nullptr) << "an entry after a removed one is still found";
  EXPECT_EQ(*bundle.Find(RT_STRING, 1), "c");
  bundle.Put({RT_RCDATA, false, 1, {}, "a2"});
  ASSERT_EQ(bundle.Entries().size(), 2u);
  EXPECT_EQ(bundle.Entries()[1].bytes, "a2") << "a replaced entry moves to the end";
  EXPECT_EQ(*bundle.Find(RT_RCDATA, 1), "a2");
  EXPECT_EQ(*bundle.Find(RT_STRING, 1), "c");

  // Assign leaves what Put one after the other would.
  ResourceBundle assigned;
  assigned.Assign({{RT_RCDATA, false, 1, {}, "a"}, {RT_RCDATA, true, 0, u"x", "x"}, {RT_STRING, false, 1, {}, "c"},
                   {RT_RCDATA, true, 0, u"X", "X"}, {RT_RCDATA, false, 1, {}, "a2"}});
  ASSERT_EQ(assigned.Entries().size(), 3u);
  EXPECT_EQ(assigned.Entries()[0].bytes, "c");
  EXPECT_EQ(assigned.Entries()[1].bytes, "X");
  EXPECT_EQ(assigned.Entries()[2].bytes, "a2");
  EXPECT_EQ(*assigned.Find(RT_RCDATA, u"x"), "X");
  EXPECT_EQ(*assigned.Find(RT_STRING, 1), "c");
}

// Every way of damaging a bundle is refused without reading out of bounds
// (the sanitizer builds check the "without").
TEST(ResourceBundle, DamagedBundlesAreRefused) {
  const std::string good = SampleBundle().Serialize();
  auto patch64 = [](std::string s, std::size_t fromEnd, uint64_t value) {
    for (int i = 0; i < 8; ++i) s[s.size() - fromEnd + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return s;
  };
  const uint64_t indexOffset = [&] {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(good[good.size() - 24 + static_cast<std::size_t>(i)]);
    return v;
  }();
  std::string hugeCount = good;
  for (int i = 0; i < 4; ++i) hugeCount[indexOffset + static_cast<std::size_t>(i)] = '\xff';
  std::string entryPastIndex = good;  // first entry's size field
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
    EXPECT_TRUE(read.Entries().empty()) << c.name;
  }
}

TEST(ResourceBundle, WriteToExecutableReplacesOldBundleAndKeepsMode) {
  const auto dir = std::filesystem::temp_directory_path() / ("bundle_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "launcher").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "program bytes";
  }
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
  EXPECT_EQ(std::filesystem::file_size(path), std::string("program bytes").size() + second.Serialize().size());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  std::filesystem::remove_all(dir);
}

TEST(ResourceBundle, FileWithoutBundleIsEmpty) {
  ResourceBundle read;
  EXPECT_EQ(read.LoadFromFile("/bin/sh"), "");
  EXPECT_TRUE(read.Entries().empty());
}

// The test program is stamped with nothing: it has no resources, and no
// reason to report, as a launcher never stamped.
TEST(OwnResources, AProgramWithoutABundleHasNoneAndNoReason) {
  ResourceBundle own;
  own.Put({RT_RCDATA, false, 1, {}, "left over"});
  EXPECT_EQ(LoadOwnResources(own), "");
  EXPECT_TRUE(own.Entries().empty());

  SetOwnResourcesForTesting(std::nullopt);
  EXPECT_EQ(OwnResourcesError(), "");
  EXPECT_TRUE(OwnResources().Entries().empty());
  SetOwnResourcesForTesting(SampleBundle());
  EXPECT_EQ(OwnResourcesError(), "");
  EXPECT_EQ(OwnResources().Entries().size(), 4u);
  SetOwnResourcesForTesting(std::nullopt);
}

}  // namespace
