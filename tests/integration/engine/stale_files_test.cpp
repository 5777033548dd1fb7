// Files the operator took out of the game, removed from a player's folder
// where the list names them as removed (publish --remove-stale) and the
// copy is one the server published: nothing else the folder holds is ever
// touched, and a list without removals removes nothing.
#include <filesystem>
#include <memory>

#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tools/publish/publish.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace fs = std::filesystem;

namespace {

class StaleFilesTest : public RunTest {
 protected:
  // The game as the operator publishes it, version after version.
  void Publish(const std::vector<GameFile>& files, std::size_t removalVersions) {
    fs::remove_all(source_);
    WriteGameFolder(source_, files);
    PublishOptions options;
    options.rehashAll = true;
    options.removalVersions = removalVersions;
    PublishGameFolder(source_, server_, options);
  }
  RunOutcome RunServed() {
    php_ = std::make_unique<PhpServer>(server_);
    return Run(php_->BaseUrl());
  }
  fs::path source_ = temp_ / "published-game", server_ = temp_ / "server";
  std::unique_ptr<PhpServer> php_;
};

const std::vector<GameFile> kFirst = {
    {"game.sh", "#!/bin/sh\n"},      {"maps/old/one.map", "first map"}, {"maps/old/two.map", "second map"},
    {"maps/kept.map", "kept map"},   {"edited.cfg", "as shipped"},      {"Readme.txt", "read me"},
    {"linked.dat", "linked bytes"},  {"with player/mine.dat", "ours"},  {"moved/a.txt", "moved content"},
};
const std::vector<GameFile> kSecond = {
    {"game.sh", "#!/bin/sh\n"}, {"maps/kept.map", "kept map"}, {"README.txt", "read me, new"},
    {"renamed/a.txt", "moved content"},
};

TEST_F(StaleFilesTest, OnlyPublishedCopiesOfRemovedFilesGo) {
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "the pool");
    SetUnpackWorkers(workers);
    fs::remove_all(server_);
    for (const fs::directory_entry& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
    storedTimestamp_ = 0;
    Publish(kFirst, 2);
    ASSERT_EQ(RunServed().tag, 6);
    // What the player did meanwhile.
    WriteLocal("edited.cfg", "as the player likes it");
    WriteLocal("with player/screenshot.png", "player's own");
    WriteLocal("maps/old/notes.txt", "player's own");
    fs::remove(Local("linked.dat"));
    WriteLocal("elsewhere/linked.dat", "linked bytes");
    fs::create_symlink("elsewhere/linked.dat", Local("linked.dat"));

    Publish(kSecond, 2);
    const RunOutcome outcome = RunServed();
    EXPECT_EQ(outcome.tag, 6) << Utf16ToUtf8(outcome.status);
    EXPECT_TRUE(outcome.boxes.empty());
    struct Case {
      const char* path;
      bool present;
    } cases[] = {
        {"maps/old/one.map", false},          {"maps/old/two.map", false},
        {"maps/old/notes.txt", true},         {"maps/kept.map", true},
        {"edited.cfg", true},                 {"with player/mine.dat", false},
        {"with player/screenshot.png", true}, {"moved/a.txt", false},
        {"moved", false},                     {"renamed/a.txt", true},
        {"linked.dat", true},                 {"elsewhere/linked.dat", true},
    };
    for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(Local(c.path))), c.present) << c.path;
    EXPECT_EQ(ReadLocal("edited.cfg"), "as the player likes it");
    EXPECT_EQ(ReadLocal("README.txt"), "read me, new");
    // Readme.txt and README.txt are one file on Windows: the old name is the
    // new file there, and is never removed anywhere.
    EXPECT_TRUE(LocalExists("Readme.txt"));
  }
}

TEST_F(StaleFilesTest, NothingGoesWithoutTheOperatorsOption) {
  Publish(kFirst, 0);
  ASSERT_EQ(RunServed().tag, 6);
  Publish(kSecond, 0);
  EXPECT_EQ(ReadFileBytes(server_ / "files.xml").find("<removed"), std::string::npos);
  EXPECT_FALSE(fs::exists(server_ / ".publish-history"));
  EXPECT_EQ(RunServed().tag, 6);
  for (const GameFile& file : kFirst) EXPECT_TRUE(fs::exists(fs::symlink_status(Local(file.path)))) << file.path;
}

// A list may name anything as removed: a path out of the game folder, a
// device name, a digest of the player's copy. Only a file of the folder
// that the list no longer names can go.
TEST_F(StaleFilesTest, AHostileListRemovesNothingOutsideTheRules) {
  Publish(kSecond, 2);
  ASSERT_EQ(RunServed().tag, 6);
  WriteGameFolder(temp_.Path(), {{"outside.txt", "outside"}});
  const std::string md5 = Md5Hex("outside");
  WriteLocal("keep/outside.txt", "outside");
  std::string list = ReadFileBytes(server_ / "files.xml");
  const std::string removals = "<removed path=\"..\\outside.txt\" hash=\"" + md5 + "\"/><removed path=\"" +
                               (temp_ / "outside.txt").string() + "\" hash=\"" + md5 +
                               "\"/><removed path=\"maps\\kept.map\" hash=\"" + Md5Hex("kept map") +
                               "\"/><removed path=\"keep\\outside.txt\" hash=\"" + std::string(32, '0') + "\"/>";
  const std::size_t header = list.find("/>");
  list.replace(header, 2, ">" + removals + "</header>");
  WriteGameFolder(server_, {{"files.xml", list}});
  fs::remove(server_ / "files.xml.gz");
  EXPECT_EQ(Run(php_->BaseUrl(), 0, true).tag, 7);
  EXPECT_EQ(ReadFileBytes(temp_ / "outside.txt"), "outside");
  EXPECT_EQ(ReadLocal("maps/kept.map"), "kept map");
  EXPECT_EQ(ReadLocal("keep/outside.txt"), "outside");
}

}  // namespace
