// The manifest's self entry, as a window's launcher replaces itself with it
// and as a run that never replaces itself (the console's) still checks it.
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/program_bytes.h"
#include "Units/DownloaderThread/run/self_update.h"
#include "Units/DownloaderThread/run/update_script.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

std::string SelfElement(const std::string& path, const std::string& hash, int64_t size) {
  return "<self path=\"" + path + "\" hash=\"" + hash + "\" size=\"" + std::to_string(size) + "\"/>\n";
}

class SelfEntryTest : public RunTest {
 protected:
  void TearDown() override {
    SetSelfUpdateEnabled(true);
    RunTest::TearDown();
  }
};

// A download of the launcher that does not match shows its one box; the
// file it would have been is gone, so nothing else is checked or shown.
TEST_F(SelfEntryTest, MismatchedLauncherShowsOnlyTheMismatch) {
  const ServedFile launcher = ServedFile::Make("launcher", "the new launcher");
  const ServedFile other = ServedFile::Make("launcher", "something else");
  FaultServer server;
  server.On("GET", "/files.xml",
            FaultResponse::Bytes(ManifestXml(1, {}, SelfElement("launcher", launcher.hash, other.size))));
  server.On("GET", "/launcher.bz2", FaultResponse::Bytes(other.stream));
  const RunOutcome out = Run(server.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  ASSERT_EQ(out.boxes.size(), 1u);
  EXPECT_EQ(out.boxes[0].text, u"Hashes mismatch!");
  EXPECT_EQ(out.boxes[0].caption, u"launcher");
  EXPECT_FALSE(LocalExists("launcher"));
  EXPECT_TRUE(Temporaries().empty());
}

// A script that cannot be written names its file as the file system does.
TEST_F(SelfEntryTest, UnwritableScriptIsNamedInTheFileSystemsForm) {
  const ServedFile launcher = ServedFile::Make("launcher", ProgramOfThisPlatform("the new launcher"));
  FaultServer server;
  server.On("GET", "/files.xml",
            FaultResponse::Bytes(ManifestXml(1, {}, SelfElement("launcher", launcher.hash, launcher.size))));
  server.On("GET", "/launcher.bz2", FaultResponse::Bytes(launcher.stream));
  SetLauncherFolder(u"\\no such launcher folder\\");
  const RunOutcome out = Run(server.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  ASSERT_EQ(out.boxes.size(), 1u);
  EXPECT_EQ(out.boxes[0].text, u"/no such launcher folder/" + std::u16string(kUpdateScriptName));
  EXPECT_EQ(out.boxes[0].caption, u"2");
}

// Without self-update a run checks the entry as the launcher at its path
// would: the same failures, the same boxes; a sound entry leaves the game
// folder's launcher as it is.
TEST_F(SelfEntryTest, RunThatNeverReplacesItselfStillChecksTheEntry) {
  const ServedFile launcher = ServedFile::Make("launcher", "the new launcher");
  const ServedFile game = ServedFile::Make("game.pak", "game data");
  struct Case {
    const char* name;
    std::string self;
    std::string served;     // the launcher object's stream
    std::string installed;  // the game folder's launcher before the run; empty: none
    int tag;
    std::vector<std::u16string> boxes;  // texts
    bool launcherFetched;
  } cases[] = {
      {"sound, not installed", SelfElement("launcher", launcher.hash, launcher.size), launcher.stream, "", 6, {}, true},
      {"sound, installed", SelfElement("launcher", launcher.hash, launcher.size), launcher.stream, launcher.content, 6,
       {}, false},
      {"download does not match", SelfElement("launcher", game.hash, launcher.size), launcher.stream, "", 3,
       {u"Hashes mismatch!"}, true},
      {"path leaves the folder", SelfElement("..\\launcher", launcher.hash, launcher.size), launcher.stream, "", 3, {},
       false},
      {"hash not 32 digits", SelfElement("launcher", "abc", launcher.size), launcher.stream, "", 3, {}, false},
      {"negative size", SelfElement("launcher", launcher.hash, -1), launcher.stream, "", 3, {}, false},
  };
  int64_t timestamp = 1;
  for (const auto& c : cases) {
    SetSelfUpdateEnabled(false);
    std::filesystem::remove(Local("launcher"));
    std::filesystem::remove(Local("game.pak"));
    if (!c.installed.empty()) WriteLocal("launcher", c.installed);
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(timestamp++, {game}, c.self)));
    server.On("GET", "/launcher.bz2", FaultResponse::Bytes(c.served));
    server.On("POST", "/download.php", FaultResponse::Bytes(game.stream));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, c.tag) << c.name;
    std::vector<std::u16string> texts;
    for (const auto& box : out.boxes) texts.push_back(box.text);
    EXPECT_EQ(texts, c.boxes) << c.name;
    bool fetched = false;
    for (const auto& request : server.Requests()) fetched |= request.path == "/launcher.bz2";
    EXPECT_EQ(fetched, c.launcherFetched) << c.name;
    EXPECT_EQ(LocalExists("launcher"), !c.installed.empty()) << c.name << ": the folder's launcher is never replaced";
    EXPECT_TRUE(Temporaries().empty()) << c.name;
  }
}

// The launcher's own download, cut, is asked again from where it stopped,
// as any large file: the run ends as if nothing had happened.
TEST_F(SelfEntryTest, ACutDownloadOfTheLauncherGoesOn) {
  std::string content;
  for (int k = 0; content.size() < 400000; ++k) content += "launcher code " + std::to_string(k * 7919 % 10007) + "\n";
  ServedFile launcher = ServedFile::Make("launcher", content);
  const ServedFile game = ServedFile::Make("game.pak", "game data");
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "pool");
    SetUnpackWorkers(workers);
    SetSelfUpdateEnabled(false);
    std::filesystem::remove(Local("game.pak"));
    FaultServer server;
    server.On("GET", "/files.xml",
              FaultResponse::Bytes(ManifestXml(workers + 1, {game}, SelfElement("launcher", launcher.hash, launcher.size))));
    FaultResponse cut = FaultResponse::Bytes(launcher.stream);
    cut.cutAfter = launcher.stream.size() / 2;
    cut.servesRanges = true;
    FaultResponse rest = FaultResponse::Bytes(launcher.stream);
    rest.servesRanges = true;
    server.On("GET", "/launcher.bz2", cut);
    server.On("GET", "/launcher.bz2", rest);
    server.On("POST", "/download.php", FaultResponse::Bytes(game.stream));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 6);
    EXPECT_TRUE(out.boxes.empty());
    int asked = 0;
    for (const auto& request : server.Requests()) asked += request.path == "/launcher.bz2" ? 1 : 0;
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(Temporaries().empty());
  }
}

}  // namespace
