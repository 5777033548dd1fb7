// Every fault a server or the local disk can throw at a run, from one table:
// what the status line and the message boxes say, which files changed (only
// whole, checked ones; previous copies intact; no temporary left), and that
// the next run against a healthy server brings the folder to the published
// state.
#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "platform/messagebox.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/reliability/tmpfs_mount.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "Units/DownloaderThread.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kClaimedLarge = 11 * 1048576;  // fetched by a GET of its own

// The game: one entry fetched alone, then one batch of three.
struct Game {
  std::vector<ServedFile> files;
  ServedFile& Large() { return files[0]; }
  std::vector<ServedFile> Batch() const { return {files.begin() + 1, files.end()}; }
  // Batch members whose stream is whole within the first `bytes` of the batch.
  std::set<std::string> BatchFilesWithin(std::size_t bytes) const {
    std::set<std::string> whole;
    std::size_t end = 0;
    for (const auto& f : Batch())
      if ((end += f.stream.size()) <= bytes) whole.insert(f.path);
    return whole;
  }
};

Game MakeGame() {
  Game game;
  game.files = {ServedFile::Make("big.pak", GeneratedContent(200000, 1)),
                ServedFile::Make("a.txt", "alpha\n"),
                ServedFile::Make("dir\\b c.txt", GeneratedContent(3000, 2)),
                ServedFile::Make("dir\\sub\\c.bin", GeneratedContent(900000, 3))};
  game.Large().size = kClaimedLarge;
  return game;
}

// What the faulty server answers; untouched fields answer as a healthy one.
struct Script {
  std::optional<FaultResponse> manifest, large, batch;
  std::function<void(Game&)> lie;  // changes the manifest's view of the game
};

// A local condition set before the faulty run and repaired before the next.
enum class Local { Healthy, DiskFull, ReadOnly, FolderIsFile };

struct ExpectedBox {
  const char16_t* text;  // nullptr: any
  const char16_t* caption;
};

struct FaultCase {
  std::string name;
  Script script;
  Local local = Local::Healthy;
  int tag = 3;
  bool buttonsEnabled = true;
  std::vector<ExpectedBox> boxes;
  std::set<std::string> updated;  // files holding the new content afterwards
  std::string cause;              // a line of the run's failure log holds this
};

FaultCase Because(std::string cause, FaultCase c) {
  c.cause = std::move(cause);
  return c;
}

Script OnManifest(FaultResponse reply) {
  Script script;
  script.manifest = std::move(reply);
  return script;
}
Script OnLarge(FaultResponse reply) {
  Script script;
  script.large = std::move(reply);
  return script;
}
Script OnBatch(FaultResponse reply) {
  Script script;
  script.batch = std::move(reply);
  return script;
}
Script Lie(std::function<void(Game&)> lie) {
  Script script;
  script.lie = std::move(lie);
  return script;
}

FaultCase Case(std::string name, Script script, std::set<std::string> updated = {},
               std::vector<ExpectedBox> boxes = {}, Local local = Local::Healthy, int tag = 3,
               bool buttonsEnabled = true) {
  return FaultCase{std::move(name), std::move(script), local, tag, buttonsEnabled, std::move(boxes),
                   std::move(updated), {}};
}

FaultResponse Cut(std::string body, std::size_t after) {
  FaultResponse reply = FaultResponse::Bytes(std::move(body));
  reply.cutAfter = after;
  return reply;
}

std::vector<FaultCase> Cases(const Game& game) {
  const std::string large = game.files[0].stream, batch = Streams(game.Batch());
  const std::set<std::string> largeOnly = {"big.pak"};
  auto withLarge = [](std::set<std::string> files) {
    files.insert("big.pak");
    return files;
  };
  FaultResponse stall = FaultResponse::Bytes(batch);
  stall.cutAfter = 10;
  stall.stall = std::chrono::milliseconds(20000);
  const std::u16string errno30 = IntToStr(EROFS), errno17 = IntToStr(EEXIST);
  static std::u16string rofs, exists;  // the table keeps pointers
  rofs = errno30;
  exists = errno17;

  std::vector<FaultCase> cases = {
      Case("large file cut after its first byte", OnLarge(Cut(large, 1))),
      Case("large file cut in its middle", OnLarge(Cut(large, large.size() / 2))),
      Case("large file cut before its last byte", OnLarge(Cut(large, large.size() - 1))),
      Case("batch cut after its first byte", OnBatch(Cut(batch, 1)), largeOnly),
      Case("batch cut in its middle", OnBatch(Cut(batch, batch.size() / 2)),
           withLarge(game.BatchFilesWithin(batch.size() / 2))),
      Case("batch cut before its last byte", OnBatch(Cut(batch, batch.size() - 1)),
           withLarge(game.BatchFilesWithin(batch.size() - 1))),
      Case("batch stalls", OnBatch(stall), largeOnly),
      // An error status is a failed transfer: its page is never read.
      Because("files.xml (the update list): HTTP response code said error",
              Case("manifest is an HTML error page", OnManifest(FaultResponse::HtmlError(404)))),
      Because("big.pak.bz2: HTTP response code said error",
              Case("large file is an HTML error page", OnLarge(FaultResponse::HtmlError(404)))),
      Because("download.php: HTTP response code said error",
              Case("batch is an HTML error page", OnBatch(FaultResponse::HtmlError(502)), largeOnly)),
      // The same pages with a success status are content: no timestamp in
      // the page is the exception path, the buttons stay off.
      Case("manifest is an HTML page", OnManifest(FaultResponse::HtmlError(200)), {},
           {{u"'0x' is not a valid integer value", nullptr}}, Local::Healthy, 8, false),
      Case("large file is an HTML page", OnLarge(FaultResponse::HtmlError(200)), {}, {{nullptr, u"BZ_Error: -5"}}),
      Case("batch is an HTML page", OnBatch(FaultResponse::HtmlError(200)), largeOnly, {{nullptr, u"BZ_Error: -5"}}),
      Case("large file's bzip2 stream is truncated",
           OnLarge(FaultResponse::Bytes(large.substr(0, large.size() - 40)))),
      Case("batch member with a wrong hash",
           Lie([](Game& g) { g.files[2].hash = ServedFile::Make("x", "not it").hash; }),
           {"big.pak", "a.txt", "dir\\sub\\c.bin"}, {{u"Hashes mismatch!", u"dir\\b c.txt"}}),
      // c.bin unpacks to more than the disk has left: its write fails.
      Because("c.bin\\part: " + ErrorText(ENOSPC),
              Case("disk fills up", Script{}, {"big.pak", "a.txt", "dir\\b c.txt"}, {}, Local::DiskFull)),
      Case("read-only game folder", Script{}, {}, {{u"big.pak", rofs.c_str()}}, Local::ReadOnly),
      Case("target folder is a file", Script{}, {}, {{u"dir", exists.c_str()}}, Local::FolderIsFile),
  };
  return cases;
}

class FaultTableTest : public RunTest {
 protected:
  // Writes a previous copy of every file whose folder is free.
  void WritePreviousCopies(const Game& game) {
    for (const auto& f : game.files)
      if (!fs::is_regular_file(Local("dir")) || f.path.rfind("dir\\", 0) != 0) WriteLocal(f.path, Previous(f));
  }
  static std::string Previous(const ServedFile& f) { return "previous copy of " + f.path; }

  void EmptyGameFolder() {
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
    storedTimestamp_ = 0;
  }
};

TEST_F(FaultTableTest, EveryFaultLeavesWholeFilesAndTheNextRunConverges) {
  // One attempt each: what a fault leaves behind. A scripted server answers
  // a request asked again with the same bytes, right for it or not; asking
  // again after a cut is tests/integration/engine/resume_test.cpp's.
  SetTransferRetries(0, std::chrono::milliseconds(20));
  Game published = MakeGame();
  PublishServedFiles(published.files, temp_ / "source", temp_ / "server");
  PhpServer healthy(temp_ / "server");

  int survived = 0;
  for (FaultCase& c : Cases(published)) {
    SCOPED_TRACE(c.name);
    std::optional<TmpfsMount> disk;
    if (c.local == Local::DiskFull || c.local == Local::ReadOnly) {
      // Room for the previous copies and big.pak, not for c.bin as well.
      disk.emplace(game_, c.local == Local::DiskFull ? 600 * 1024 : 4 << 20);
      if (!disk->Mounted()) {
        std::printf("[  SKIPPED ] %s: %s\n", c.name.c_str(), disk->Error().c_str());
        continue;
      }
    }
    if (c.local == Local::FolderIsFile) WriteLocal("dir", "a file where a folder belongs");
    WritePreviousCopies(published);
    if (c.local == Local::ReadOnly) { ASSERT_TRUE(disk->Remount("ro")); }

    Game served = published;
    if (c.script.lie) c.script.lie(served);
    FaultServer server;
    server.On("GET", "/files.xml", c.script.manifest.value_or(FaultResponse::Bytes(ManifestXml(1, served.files))));
    server.On("GET", ObjectPath(served.Large()), c.script.large.value_or(FaultResponse::Bytes(served.Large().stream)));
    server.On("POST", "/download.php", c.script.batch.value_or(FaultResponse::Bytes(Streams(served.Batch()))));
    SetTransferStallTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    SetTransferStallTimeout(60);

    EXPECT_EQ(out.tag, c.tag);
    EXPECT_EQ(out.buttonsEnabled, c.buttonsEnabled);
    if (!c.cause.empty()) {
      EXPECT_TRUE(out.HasCause(c.cause)) << c.cause << " in:\n" << ::testing::PrintToString(out.causes);
    }
    ASSERT_EQ(out.boxes.size(), c.boxes.size()) << (out.boxes.empty() ? "" : Utf16ToUtf8(out.boxes[0].caption));
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      if (c.boxes[i].text) { EXPECT_EQ(out.boxes[i].text, c.boxes[i].text); }
      if (c.boxes[i].caption) { EXPECT_EQ(out.boxes[i].caption, c.boxes[i].caption); }
    }
    for (const auto& f : published.files) {
      if (c.local == Local::FolderIsFile && f.path.rfind("dir\\", 0) == 0) continue;
      EXPECT_EQ(ReadLocal(f.path), c.updated.count(f.path) ? f.content : Previous(f)) << f.path;
    }
    // Only a large file cut after a block end keeps its temporary, with the
    // note of how far it is good, for the next run.
    const std::vector<std::string> left = Temporaries();
    if (!left.empty()) {
      EXPECT_EQ(left, (std::vector<std::string>{".big.pak\\part", ".big.pak\\resume"}));
    }
    EXPECT_EQ(out.storedTimestamp, 0) << "data.dat is written only after a whole update";

    // The condition mended, a healthy server brings everything back.
    if (c.local == Local::ReadOnly) { ASSERT_TRUE(disk->Remount("rw")); }
    if (c.local == Local::DiskFull) { ASSERT_TRUE(disk->Remount("size=8m")); }
    if (c.local == Local::FolderIsFile) fs::remove(Local("dir"));
    const RunOutcome next = Run(healthy.BaseUrl());
    EXPECT_EQ(next.status, u"You may start the game");
    EXPECT_TRUE(next.boxes.empty());
    for (const auto& f : published.files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path << " after the next run";
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    if (!HasFailure()) ++survived;

    disk.reset();
    EmptyGameFolder();
  }
  std::printf("faults survived: %d\n", survived);
}

}  // namespace
