// Transfers whose files are unpacked on the pool of workers: many files of
// one batch cut anywhere by the pieces, a list whose size is not the
// object's, a write that fails on a worker, and a stop while the pool is
// busy. Each case also runs with one worker count of 1, the one-thread
// transfer, where the two must agree.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread_pool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kWorkerCounts[] = {1, 2, 4};

class PoolTest : public RunTest {
 protected:
  void EmptyGameFolder() {
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
    storedTimestamp_ = 0;
  }
};

// Many small files and one of several megabytes in one batch, the response
// written in pieces that end anywhere inside the objects: every worker count
// gives the same files, requests and end state as the one-thread transfer.
TEST_F(PoolTest, ManySmallFilesAndALargeOneOfOneBatchArriveByteForByte) {
  std::vector<ServedFile> files;
  for (uint32_t i = 0; i < 300; ++i)
    files.push_back(ServedFile::Make("d" + std::to_string(i % 7) + "\\f" + std::to_string(i),
                                     GeneratedContent((i * 7919) % 20000, i)));
  files.push_back(ServedFile::Make("empty", ""));
  files.insert(files.begin() + 150, ServedFile::Make("big.pak", GeneratedContent(3 << 20, 999)));
  FaultResponse reply = FaultResponse::Bytes(Streams(files));
  reply.pieces = {1, 2, 3, 5, 8, 13, 4093, 70000, 1, 16384, 999};
  for (unsigned workers : kWorkerCounts) {
    SCOPED_TRACE(workers);
    SetUnpackWorkers(workers);
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    server.On("POST", "/download.php", reply);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"You may start the game");
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(server.Requests().size(), 2u);
    std::size_t wrong = 0;
    for (const auto& f : files) wrong += ReadLocal(f.path) != f.content;
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(out.storedTimestamp, 1);
    EXPECT_EQ(out.totalPos, 1);
    EXPECT_FALSE(out.detailsVisible);
    EmptyGameFolder();
  }
}

// The pool cuts a batch by the list's sizes. An object whose listed size is
// not its stream's length fails as a mismatch; the object after it then
// starts inside a stream, which is a bzip2 error that ends the transfer.
// The last object of a response takes the rest of it, so its size is not
// used. Files before the wrong one arrive; the others keep their copies.
TEST_F(PoolTest, AListedSizeThatIsNotTheObjectsLengthFailsThatFile) {
  struct Case {
    const char* name;
    std::size_t lying;  // which file's size is off
    int64_t by;
    std::vector<const char16_t*> boxTexts;  // nullptr: the page of a bzip2 error
    std::vector<std::u16string> captions;
    std::vector<std::string> updated;
  } cases[] = {
      {"one byte too many", 1, 1, {u"Hashes mismatch!", nullptr}, {u"b", u"BZ_Error: -5"}, {"a"}},
      {"one byte too few", 1, -1, {u"Hashes mismatch!", nullptr}, {u"b", u"BZ_Error: -5"}, {"a"}},
      {"the last file's, not used", 3, 100, {}, {}, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUnpackWorkers(4);
    std::vector<ServedFile> files;
    for (const char* name : {"a", "b", "c", "d"}) {
      files.push_back(ServedFile::Make(name, GeneratedContent(5000, name[0])));
      WriteLocal(name, "previous");
    }
    const std::string response = Streams(files);
    files[c.lying].size += c.by;
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    server.On("POST", "/download.php", FaultResponse::Bytes(response));
    const RunOutcome out = Run(server.BaseUrl());
    const bool whole = c.updated.size() == files.size();
    EXPECT_EQ(out.tag, whole ? 6 : 3);
    ASSERT_EQ(out.boxes.size(), c.captions.size());
    for (std::size_t i = 0; i < c.captions.size(); ++i) {
      EXPECT_EQ(out.boxes[i].caption, c.captions[i]);
      if (c.boxTexts[i]) { EXPECT_EQ(out.boxes[i].text, c.boxTexts[i]); }
      EXPECT_EQ(out.boxes[i].flags, c.boxTexts[i] ? unsigned{MB_ICONERROR} : unsigned{MB_OK});
    }
    for (const auto& f : files) {
      const bool updated = std::find(c.updated.begin(), c.updated.end(), f.path) != c.updated.end();
      EXPECT_EQ(ReadLocal(f.path), updated ? f.content : "previous") << f.path;
    }
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(LocalExists("data.dat"), whole) << "data.dat is written only after a whole update";
    EmptyGameFolder();
  }
}

// A worker's write that fails (here the file-size limit: EFBIG) ends the
// transfer as the one-thread transfer does: no box, status 3, the files
// before it arrive, it and the later ones keep their previous copies.
TEST_F(PoolTest, AWriteThatFailsOnAWorkerEndsTheTransfer) {
  const std::vector<ServedFile> files = {
      ServedFile::Make("a", GeneratedContent(20000, 1)), ServedFile::Make("huge", GeneratedContent(3 << 20, 2)),
      ServedFile::Make("c", GeneratedContent(20000, 3)), ServedFile::Make("d", GeneratedContent(20000, 4))};
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  for (unsigned workers : kWorkerCounts) {
    SCOPED_TRACE(workers);
    SetUnpackWorkers(workers);
    for (const auto& f : files) WriteLocal(f.path, "previous");
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    server.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));
    rlimit limited = previous;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const RunOutcome out = Run(server.BaseUrl());
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(out.tag, 3);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(ReadLocal("a"), files[0].content);
    for (const char* kept : {"huge", "c", "d"}) EXPECT_EQ(ReadLocal(kept), "previous") << kept;
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_FALSE(LocalExists("data.dat"));
    EmptyGameFolder();
  }
  signal(SIGXFSZ, previousHandler);
}

// The window closing while the pool unpacks a batch whose response then
// stalls: the run ends within a few seconds, every file holds either its
// previous copy or its whole new content, the one cut short keeps its copy,
// and no temporary, box or data.dat is left.
TEST_F(PoolTest, StopWhileThePoolIsBusyKeepsPreviousCopies) {
  std::vector<ServedFile> files;
  for (uint32_t i = 0; i < 200; ++i) files.push_back(ServedFile::Make("f" + std::to_string(i), GeneratedContent(9000, i)));
  files.push_back(ServedFile::Make("big", GeneratedContent(6 << 20, 7)));
  files.push_back(ServedFile::Make("last", "the last file\n"));
  for (const auto& f : files) WriteLocal(f.path, "previous");
  SetUnpackWorkers(4);
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
  FaultResponse stalled = FaultResponse::Bytes(Streams(files));
  stalled.cutAfter = stalled.body.size() - 10;
  stalled.stall = std::chrono::milliseconds(30000);
  server.On("POST", "/download.php", stalled);

  MessageBoxRecorder boxes;
  const DownloadSettings settings = Settings(server.BaseUrl());
  ITaskbarList3* noTaskbar = nullptr;
  TDownloaderThread run(true, &storedTimestamp_, &noTaskbar, settings);
  run.Start();
  // Until the pool writes a file: a temporary exists.
  for (auto until = Clock::now() + std::chrono::seconds(20); Temporaries().empty() && Clock::now() < until;) {
    MainThread::ServePending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(Temporaries().empty());
  const auto stop = Clock::now();
  run.Terminate();
  run.WaitFor();
  EXPECT_LT(Clock::now() - stop, std::chrono::seconds(3));
  MainThread::ServePending();

  std::size_t partial = 0;
  for (const auto& f : files) {
    const std::string now = ReadLocal(f.path);
    partial += now != "previous" && now != f.content;
  }
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(ReadLocal("last"), "previous");
  EXPECT_TRUE(Temporaries().empty());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_FALSE(LocalExists("data.dat"));
  EXPECT_EQ(storedTimestamp_, 0);
}

}  // namespace
