// Transfers whose files are unpacked on the pool of workers: many files of
// one batch cut anywhere by the pieces, lists whose sizes are not the
// objects', a failure found early, a write that fails on a worker, and a
// stop while the pool is busy. Each case also runs with one worker count of 1, the one-thread
// transfer, where the two must agree.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/unpack/pool.h"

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
    files.push_back(ServedFile::Make(std::string("d").append(std::to_string(i % 7)).append("\\f").append(std::to_string(i)),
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

// Where each object ends is decided by the end of its bzip2 stream, never
// by the list's size: every case gives the same files, boxes, status and
// data.dat with one thread and with the pool, whose cuts by size are only a
// guess. Bytes after a stream that begin no other stream fail the object
// they follow when the list puts the next object later (the next one is
// then taken where the list puts it), or the next object when the list puts
// it right there.
TEST_F(PoolTest, TheStreamsEndDecidesWhereEachObjectEndsWithAnyWorkerCount) {
  // One attempt: the scripted server would answer a batch asked again after
  // a cut with the same bytes (resume_test.cpp asks again).
  SetTransferRetries(0, std::chrono::milliseconds(20));
  constexpr int64_t kMiB = 1 << 20;
  struct Served {
    std::vector<ServedFile> files;   // as the list gives them
    std::string batch;               // the response to download.php
    std::optional<std::size_t> cut;  // the batch's connection closes after this many bytes
  };
  const auto make = [](std::vector<std::string> contents) {
    Served served;
    for (std::size_t i = 0; i < contents.size(); ++i)
      served.files.push_back(ServedFile::Make(std::string(1, static_cast<char>('a' + i)), contents[i]));
    served.batch = Streams(served.files);
    return served;
  };
  const auto four = [&] {
    return make({GeneratedContent(5000, 1), GeneratedContent(7000, 2), GeneratedContent(3000, 3),
                 GeneratedContent(6000, 4)});
  };
  // Where file i's object starts in the batch.
  const auto at = [](const Served& served, std::size_t i) {
    std::size_t offset = 0;
    for (std::size_t k = 0; k < i; ++k) offset += served.files[k].stream.size();
    return offset;
  };
  const std::string junk = "not a stream";
  // The four with file i's listed size off by `by`, and with its unpacked
  // length listed when `unpacked`.
  const auto resized = [&](std::size_t i, int64_t by, bool unpacked) {
    return [=] {
      Served s = four();
      s.files[i].size += by;
      if (unpacked) s.files[i].unpacked = static_cast<int64_t>(s.files[i].content.size());
      return s;
    };
  };
  // The four with `bytes` before c's object, counted in file `owner`'s size.
  const auto inserted = [&](const std::string& bytes, std::size_t owner) {
    return [=] {
      Served s = four();
      s.batch.insert(at(s, 2), bytes);
      s.files[owner].size += static_cast<int64_t>(bytes.size());
      return s;
    };
  };
  struct Case {
    const char* name;
    std::function<Served()> serve;
    int tag;
    std::vector<std::u16string> captions;
    std::string updated;  // the files that take their new content
  } cases[] = {
      {"exact sizes", four, 6, {}, "abcd"},
      {"every size 1 MiB too large",
       [&] {
         Served s = four();
         for (auto& f : s.files) f.size += kMiB;
         return s;
       },
       6, {}, "abcd"},
      {"one size a byte too large", resized(1, 1, false), 6, {}, "abcd"},
      {"one size a byte too small, the unpacked length given", resized(1, -1, true), 6, {}, "abcd"},
      {"every size 0, the unpacked lengths given",
       [&] {
         Served s = four();
         for (auto& f : s.files) {
           f.size = 0;
           f.unpacked = static_cast<int64_t>(f.content.size());
         }
         return s;
       },
       6, {}, "abcd"},
      {"one size too small, no unpacked length: longer than the list promises", resized(1, -100, false), 3, {u"b"},
       "a"},
      {"bytes after a stream, inside its object", inserted(junk, 1), 3, {u"b"}, "acd"},
      {"bytes after a stream, where the list puts the next object", inserted(junk, 2), 3, {u"BZ_Error: -5"}, "ab"},
      {"a second stream inside an object", inserted(ServedFile::Make("x", GeneratedContent(1000, 9)).stream, 1), 3,
       {u"c", u"BZ_Error: -2"}, "ab"},
      {"an empty file between others",
       [&] { return make({GeneratedContent(5000, 1), "", GeneratedContent(3000, 3)}); }, 6, {}, "abc"},
      {"bytes after the last stream",
       [&] {
         Served s = four();
         s.batch += junk;
         return s;
       },
       3, {u"BZ_Error: -2"}, "abcd"},
      {"a response cut inside an object",
       [&] {
         Served s = four();
         s.cut = at(s, 2) + 100;
         return s;
       },
       3, {}, "ab"},
      {"a response cut right after a stream",
       [&] {
         Served s = four();
         s.cut = at(s, 2);
         return s;
       },
       3, {}, "ab"},
  };
  for (const auto& c : cases) {
    for (unsigned workers : kWorkerCounts) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      SetUnpackWorkers(workers);
      const Served served = c.serve();
      for (const auto& f : served.files) WriteLocal(f.path, "previous");
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, served.files)));
      FaultResponse reply = FaultResponse::Bytes(served.batch);
      // Pieces that end anywhere, inside the bytes after a stream too.
      reply.pieces = {1, 3, 7, 4093, 2, 9, 11, 16384};
      reply.cutAfter = served.cut;
      server.On("POST", "/download.php", reply);
      const RunOutcome out = Run(server.BaseUrl());
      EXPECT_EQ(out.tag, c.tag);
      std::vector<std::u16string> captions;
      for (const auto& box : out.boxes) captions.push_back(box.caption);
      EXPECT_EQ(captions, c.captions);
      for (const auto& box : out.boxes) {
        if (box.caption.rfind(u"BZ_Error: ", 0) == 0) continue;  // its text is the piece that held the error
        EXPECT_TRUE(box.text == u"Hashes mismatch!" || box.text == u"Longer than listed!");
        EXPECT_EQ(box.flags, unsigned{MB_ICONERROR});
      }
      for (const auto& f : served.files) {
        const bool updated = c.updated.find(f.path) != std::string::npos;
        EXPECT_EQ(ReadLocal(f.path), updated ? f.content : "previous") << f.path;
      }
      EXPECT_TRUE(Temporaries().empty());
      EXPECT_EQ(LocalExists("data.dat"), c.tag == 6);
      EmptyGameFolder();
    }
  }
}

// Objects the list says are large are fetched by GETs of their own, the rest
// in a batch: listed sizes of 1 to 30 MiB for objects of a few bytes.
TEST_F(PoolTest, ListedSizesFarAboveTheObjectsStillInstall) {
  constexpr int64_t kMiB = 1 << 20;
  std::vector<ServedFile> files;
  const int64_t listed[] = {1 * kMiB, 5 * kMiB, 12 * kMiB, 30 * kMiB};
  for (std::size_t i = 0; i < 4; ++i) {
    files.push_back(ServedFile::Make(std::string(1, static_cast<char>('a' + i)), GeneratedContent(100 + i, i)));
    files.back().size = listed[i];
  }
  for (unsigned workers : kWorkerCounts) {
    SCOPED_TRACE(workers);
    SetUnpackWorkers(workers);
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    for (const auto& f : files) server.On("GET", ObjectPath(f), FaultResponse::Bytes(f.stream));
    server.On("POST", "/download.php", FaultResponse::Bytes(Streams({files[0], files[1]})));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 6);
    EXPECT_TRUE(out.boxes.empty());
    for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
    EmptyGameFolder();
  }
}

// A failure the pool finds early ends the transfer at once, not when the
// object's last byte has arrived: a damaged first block, a stream that
// unpacks past its listed length, and a healthy object followed by bytes
// that do not stop, each served at about 1 MB/s.
TEST_F(PoolTest, AFailureEndsTheTransferAtOnce) {
  std::string noise(std::size_t{12} << 20, '\0');
  uint32_t state = 5;
  for (char& byte : noise) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  const ServedFile big = ServedFile::Make("big.pak", noise);
  ASSERT_GT(big.stream.size(), std::size_t{11} << 20);  // fetched by a GET of its own
  // A healthy object of 1 MiB, listed as large enough for a GET of its own.
  ServedFile small = ServedFile::Make("big.pak", noise.substr(0, std::size_t{1} << 20));
  small.size = std::int64_t{11} << 20;
  struct Case {
    const char* name;
    const ServedFile& file;
    std::string object;
    int64_t unpacked;
    std::u16string caption;
  } cases[] = {
      {"a damaged first block", big, [&] {
         std::string damaged = big.stream;
         damaged[5000] ^= 0x10;
         return damaged;
       }(), -1, u"BZ_Error: -4"},
      {"longer than listed", big, big.stream, 1 << 20, u"big.pak"},
      {"bytes that do not stop after the object", small, small.stream + std::string(std::size_t{24} << 20, 'x'), -1,
       u"BZ_Error: -2"},
  };
  for (const auto& c : cases) {
    for (unsigned workers : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      SetUnpackWorkers(workers);
      ServedFile listed = c.file;
      listed.unpacked = c.unpacked;
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {listed})));
      FaultResponse slow = FaultResponse::Bytes(c.object);
      slow.pieces = std::vector<std::size_t>(c.object.size() / 65536, 65536);
      slow.pieceDelay = std::chrono::milliseconds(60);  // the whole would take 12 s and more
      server.On("GET", ObjectPath(big), slow);
      const auto start = Clock::now();
      const RunOutcome out = Run(server.BaseUrl());
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
      EXPECT_EQ(out.tag, 3);
      ASSERT_EQ(out.boxes.size(), 1u);
      EXPECT_EQ(out.boxes[0].caption, c.caption);
      // The healthy object is whole and checked before the bytes after it: it stays.
      EXPECT_EQ(LocalExists("big.pak"), &c.file == &small);
      EXPECT_TRUE(Temporaries().empty());
      EmptyGameFolder();
    }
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
  for (uint32_t i = 0; i < 200; ++i)
    files.push_back(ServedFile::Make(std::string("f").append(std::to_string(i)), GeneratedContent(9000, i)));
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
