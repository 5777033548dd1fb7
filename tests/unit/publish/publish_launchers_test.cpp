// One server folder for every platform's players: the self element keeps
// the platform launchers already shipped read, each further platform's
// launcher is its child, and a publish that would hand the self element to
// another platform is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/publish/self_launcher.h"
#include "tools/publish/publish.h"

namespace fs = std::filesystem;

namespace {

const std::string kAddress = "http://updates.example.org/game/";

class PublishLaunchers : public ::testing::Test {
 public:
  void SetUp() override {
    self_launcher::Write(game / "launcher.exe", self_launcher::Pe(true), kAddress);
    self_launcher::Write(game / "launcher32.exe", self_launcher::Pe(false), kAddress);
    self_launcher::Write(game / "launcher", self_launcher::Elf(), kAddress);
    WriteGameFolder(game, {{"a.txt", "hello\n"}});
  }
  Result<PublishSummary> PublishWith(std::vector<std::string> launchers) {
    PublishOptions options;
    options.gameFolder = game;
    options.serverFolder = server;
    options.selfPaths = std::move(launchers);
    options.timestamp = ++timestamp;
    options.patchVersions = 0;
    return Publish(options);
  }
  // The launcher each platform's launcher reads from the published list.
  std::optional<SelfEntry> EntryFor(const char* platform) {
    Manifest manifest;
    EXPECT_EQ(manifest.Parse(ReadFileBytes(server / "files.xml")), "");
    return manifest.ReadSelfFor(platform);
  }

  TempFolder temp{"publish-launchers"};
  fs::path game = temp / "game";
  fs::path server = temp / "server";
  int64_t timestamp = 10;
};

TEST_F(PublishLaunchers, EachPlatformFindsItsOwnAndTheWindowsOneIsTheSelfElement) {
  const Result<PublishSummary> published = PublishWith({"launcher", "launcher32.exe", "launcher.exe"});
  ASSERT_TRUE(published) << published.error();
  ASSERT_TRUE(published.value().self);
  EXPECT_EQ(published.value().self->path, "launcher.exe");
  EXPECT_EQ(published.value().launchers.size(), 2u);
  struct Case {
    const char* platform;
    const char* path;
  } cases[] = {{"windows-x86_64", "launcher.exe"}, {"windows-i686", "launcher32.exe"}, {"linux-x86_64", "launcher"}};
  for (const Case& c : cases) {
    const std::optional<SelfEntry> entry = EntryFor(c.platform);
    ASSERT_TRUE(entry) << c.platform;
    EXPECT_EQ(entry->path, c.path);
    EXPECT_EQ(entry->platform, c.platform);
    EXPECT_EQ(entry->hash, Md5Hex(ReadFileBytes(game / c.path)));
    EXPECT_EQ(entry->size, static_cast<int64_t>(fs::file_size(server / (std::string(c.path) + ".bz2"))));
  }
  EXPECT_FALSE(EntryFor("linux-aarch64")) << "no launcher of its platform: it keeps itself";
  // What a launcher that reads only the self element's attributes sees.
  Manifest manifest;
  ASSERT_EQ(manifest.Parse(ReadFileBytes(server / "files.xml")), "");
  EXPECT_EQ(manifest.ReadSelf().path, "launcher.exe");
  std::vector<File> entries;
  ASSERT_EQ(manifest.ReadEntries(0, entries), EntriesResult::Ok);
  ASSERT_EQ(entries.size(), 1u) << "the launchers are no game files";
  EXPECT_EQ(entries[0].path, u"a.txt");
}

// Launchers already shipped read only the self element: it keeps the
// platform it served, also from a list that named none (by its path).
TEST_F(PublishLaunchers, TheSelfElementKeepsItsPlatform) {
  ASSERT_TRUE(PublishWith({"launcher"}));
  EXPECT_EQ(EntryFor("linux-x86_64")->path, "launcher");
  const Result<PublishSummary> both = PublishWith({"launcher.exe", "launcher"});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both.value().self->path, "launcher") << "the Linux launchers read it so far";
  EXPECT_EQ(EntryFor("windows-x86_64")->path, "launcher.exe");

  const Result<PublishSummary> windowsOnly = PublishWith({"launcher.exe"});
  ASSERT_FALSE(windowsOnly);
  EXPECT_EQ(windowsOnly.error(),
            "the list's self element has served linux-x86_64 launchers, which read only it: publish a linux-x86_64 "
            "launcher with --self as well (--self launcher.exe is for windows-x86_64)");

  // A list written before lists named platforms: its self element's path.
  std::string old = std::regex_replace(ReadFileBytes(server / "files.xml"), std::regex(" platform=\"[^\"]*\""), "");
  old = std::regex_replace(old, std::regex(">\n *<launcher [^\n]*\n *</self>"), "/>");
  ASSERT_EQ(old.find("launcher."), std::string::npos) << old;
  WriteGameFolder(server, {{"files.xml", old}});
  const Result<PublishSummary> again = PublishWith({"launcher.exe", "launcher"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again.value().self->path, "launcher");
}

TEST_F(PublishLaunchers, OneLauncherPerPlatform) {
  self_launcher::Write(game / "launcher-too", self_launcher::Elf(".text2"), kAddress);
  const Result<PublishSummary> twice = PublishWith({"launcher", "launcher-too"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(),
            "--self launcher and --self launcher-too are both launchers for linux-x86_64: give one launcher per "
            "platform");
  EXPECT_FALSE(fs::exists(server / "files.xml"));
}

}  // namespace
