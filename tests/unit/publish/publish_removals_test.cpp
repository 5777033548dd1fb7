// --remove-stale: which removed paths files.xml names, with which digests,
// for how many publishes, and what publish keeps to know it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_removals.h"

namespace fs = std::filesystem;

namespace {

class PublishRemovalsTest : public ::testing::Test {
 protected:
  // Publishes exactly these files, at the next timestamp.
  void PublishVersion(const std::vector<GameFile>& files, std::size_t removalVersions) {
    fs::remove_all(game_);
    WriteGameFolder(game_, files);
    PublishOptions options;
    options.timestamp = ++timestamp_;
    options.removalVersions = removalVersions;
    options.patchVersions = 0;
    PublishGameFolder(game_, server_, options);
  }
  // The header's removed children, as lines of "path hash".
  std::vector<std::string> Removals() {
    const std::string list = ReadFileBytes(server_ / "files.xml");
    std::vector<std::string> lines;
    for (std::size_t at = list.find("<removed path=\""); at != std::string::npos;
         at = list.find("<removed path=\"", at + 1)) {
      const std::size_t path = at + 15, end = list.find('"', path);
      const std::size_t hash = list.find("hash=\"", end) + 6;
      lines.push_back(list.substr(path, end - path) + " " + list.substr(hash, 32));
    }
    return lines;
  }
  TempFolder temp_;
  fs::path game_ = temp_ / "game", server_ = temp_ / "server";
  int64_t timestamp_ = 0x100;
};

TEST_F(PublishRemovalsTest, ARemovedPathIsNamedWithEachDigestForKPublishes) {
  PublishVersion({{"a.txt", "a1"}, {"old/b.txt", "b1"}, {"Readme.txt", "r"}}, 2);
  EXPECT_TRUE(Removals().empty());
  PublishVersion({{"a.txt", "a1"}, {"old/b.txt", "b2"}, {"README.txt", "r"}}, 2);
  // Readme.txt is README.txt on Windows: never named as removed.
  EXPECT_TRUE(Removals().empty());
  PublishVersion({{"a.txt", "a1"}, {"README.txt", "r"}}, 2);
  EXPECT_EQ(Removals(), (std::vector<std::string>{"old\\b.txt " + Md5Hex("b1"), "old\\b.txt " + Md5Hex("b2")}));
  PublishVersion({{"a.txt", "a1"}, {"README.txt", "r"}}, 2);
  EXPECT_EQ(Removals(), (std::vector<std::string>{"old\\b.txt " + Md5Hex("b2")})) << "b1 is three publishes old";
  PublishVersion({{"a.txt", "a1"}, {"README.txt", "r"}}, 2);
  EXPECT_TRUE(Removals().empty());
}

// The option switched on at a later publish knows the version before it
// from the previous files.xml; switched off, it writes no record and keeps
// no history.
TEST_F(PublishRemovalsTest, TheOptionTakesThePreviousListAndLeavesNothingWhenOff) {
  PublishVersion({{"a.txt", "a1"}, {"gone.txt", "g"}}, 0);
  EXPECT_FALSE(fs::exists(server_ / kHistoryFileName));
  PublishVersion({{"a.txt", "a1"}}, 3);
  EXPECT_EQ(Removals(), (std::vector<std::string>{"gone.txt " + Md5Hex("g")}));
  EXPECT_TRUE(fs::exists(server_ / kHistoryFileName));
  PublishVersion({{"a.txt", "a1"}}, 0);
  EXPECT_TRUE(Removals().empty());
  EXPECT_FALSE(fs::exists(server_ / kHistoryFileName));
}

}  // namespace
