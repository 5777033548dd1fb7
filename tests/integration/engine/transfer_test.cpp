// Transfers against the scriptable fault server: what a response does to the
// files, the status line and the message boxes.
#include <bzlib.h>
#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>

#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/one_thread.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1048576;

std::vector<std::string> RequestLines(const FaultServer& server) {
  std::vector<std::string> lines;
  for (const auto& r : server.Requests())
    lines.push_back(r.method + " " + r.path + (r.method == "POST" ? " [" + BatchNames(r) + "]" : ""));
  return lines;
}

class TransferTest : public RunTest {
 protected:
  void ServeManifest(const std::vector<ServedFile>& files, int64_t timestamp = 1) {
    server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(timestamp, files)));
  }
  std::vector<ServedFile> Three() {
    return {ServedFile::Make("a.txt", "alpha\n"), ServedFile::Make("dir\\b c.txt", std::string(3000, 'b')),
            ServedFile::Make("dir\\sub\\c.bin", std::string(70000, '\x07'))};
  }
  FaultServer server_;
};

TEST_F(TransferTest, ThreeSmallFilesInOneBatch) {
  const auto files = Three();
  ServeManifest(files);
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.status, u"You may start the game");
  for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
  EXPECT_EQ(RequestLines(server_), (std::vector<std::string>{
                                       "GET /files.xml",
                                       "POST /download.php [a.txt.bz2;dir\\b c.txt.bz2;dir\\sub\\c.bin.bz2]"}));
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_TRUE(Temporaries().empty());
}

// Streams that end inside a piece and exactly at a piece's end: the rest of a
// piece belongs to the next file, and the next file is ready for the next piece.
TEST_F(TransferTest, StreamBoundariesInsideAndAtPieceEnds) {
  const auto files = Three();
  ServeManifest(files);
  FaultResponse reply = FaultResponse::Bytes(Streams(files));
  const std::size_t first = files[0].stream.size(), second = files[1].stream.size();
  reply.pieces = {first - 3, 3 + second, 1, 1};  // ends exactly at the second stream's end
  reply.pieceDelay = std::chrono::milliseconds(20);
  server_.On("POST", "/download.php", reply);
  EXPECT_EQ(Run(server_.BaseUrl()).status, u"You may start the game");
  for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;

  // And a piece that holds the end of one stream and the start of the next.
  for (const auto& f : files) WriteLocal(f.path, "stale");
  FaultServer again;
  reply.pieces = {first + 5, 7};
  again.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(2, files)));
  again.On("POST", "/download.php", reply);
  EXPECT_EQ(Run(again.BaseUrl()).status, u"You may start the game");
  for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
}

TEST_F(TransferTest, MismatchKeepsPreviousCopyAndGoesOn) {
  auto files = Three();
  WriteLocal(files[1].path, "previous copy");
  const std::string served = files[1].stream;
  files[1].hash = ServedFile::Make("x", "something else").hash;  // the manifest lies about it
  ServeManifest(files);
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  EXPECT_EQ(out.status, u"Could not update files");
  ASSERT_EQ(out.boxes.size(), 1u);
  EXPECT_EQ(out.boxes[0].text, u"Hashes mismatch!");
  EXPECT_EQ(out.boxes[0].caption, u"dir\\b c.txt");
  EXPECT_EQ(out.boxes[0].flags, unsigned{MB_ICONERROR});
  EXPECT_EQ(ReadLocal(files[1].path), "previous copy");
  EXPECT_EQ(ReadLocal(files[2].path), files[2].content) << "the files after it still arrive";
  EXPECT_TRUE(Temporaries().empty());
  EXPECT_EQ(out.storedTimestamp, 0) << "data.dat is not written after a failure";
  EXPECT_FALSE(LocalExists("data.dat"));
}

// Responses that are not bzip2 streams: the box shows the bytes and the
// code, the transfer stops, and the previous copies stay.
TEST_F(TransferTest, BadResponsesAreBzip2Errors) {
  struct Case {
    const char* name;
    FaultResponse reply;
    const char16_t* caption;
    bool firstFileWritten;
  } cases[] = {
      {"an error page sent with a success status", FaultResponse::HtmlError(200), u"BZ_Error: -5", false},
      {"trailing bytes", FaultResponse::Bytes(Streams(Three()) + "trailing"), u"BZ_Error: -2", true},
      {"corrupt data", FaultResponse::Bytes(Three()[0].stream.substr(0, 20) + std::string(200, 'z')), u"BZ_Error: -4",
       false},
  };
  for (auto& c : cases) {
    FaultServer server;
    const auto files = Three();
    for (const auto& f : files) WriteLocal(f.path, "previous");
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    server.On("POST", "/download.php", c.reply);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 3) << c.name;
    ASSERT_EQ(out.boxes.size(), 1u) << c.name;
    EXPECT_EQ(out.boxes[0].caption, c.caption) << c.name;
    EXPECT_EQ(out.boxes[0].flags, unsigned{MB_OK}) << c.name;
    EXPECT_EQ(ReadLocal(files[0].path), c.firstFileWritten ? files[0].content : "previous") << c.name;
    EXPECT_EQ(ReadLocal(files[2].path), c.firstFileWritten ? files[2].content : "previous") << c.name;
    EXPECT_TRUE(Temporaries().empty()) << c.name;
    EXPECT_TRUE(out.buttonsEnabled) << c.name;
  }
}

// A few kilobytes that unpack to 32 MiB, standing for a 5-byte file: with
// the list's unpacked length the file fails as soon as it passes it, in a
// batch and by its own GET alike; the previous copy stays. Without the
// attribute it is the digest that catches it, as before.
TEST_F(TransferTest, AStreamLongerThanListedFailsAtOnce) {
  const std::string bomb = Bz2Compress(std::string(32 * MiB, '\0'));
  struct Case {
    const char* name;
    int64_t unpacked;
    int64_t claimedSize;  // over 10 MiB: fetched by its own GET
    bool guarded;
  } cases[] = {
      {"batch", 5, 0, true},
      {"single request", 5, 11 * MiB, true},
      {"no attribute", -1, 0, false},
  };
  for (const auto& c : cases) {
    ServedFile file = ServedFile::Make("big.dat", "small");
    file.stream = bomb;
    file.size = c.claimedSize > 0 ? c.claimedSize : static_cast<int64_t>(bomb.size());
    file.unpacked = c.unpacked;
    WriteLocal(file.path, "previous copy");
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {file})));
    server.On("GET", ObjectPath(file), FaultResponse::Bytes(bomb));
    server.On("POST", "/download.php", FaultResponse::Bytes(bomb));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 3) << c.name;
    ASSERT_EQ(out.boxes.size(), 1u) << c.name;
    EXPECT_EQ(out.boxes[0].text, c.guarded ? std::u16string(kLongerThanListedMessage) : u"Hashes mismatch!") << c.name;
    EXPECT_EQ(out.boxes[0].caption, u"big.dat") << c.name;
    EXPECT_EQ(ReadLocal(file.path), "previous copy") << c.name;
    EXPECT_TRUE(Temporaries().empty()) << c.name;
    EXPECT_TRUE(out.buttonsEnabled) << c.name;
  }
}

// The listed length is a bound, not a demand: exactly that many bytes pass.
TEST_F(TransferTest, AStreamOfExactlyTheListedLengthPasses) {
  ServedFile file = ServedFile::Make("a.txt", "alpha\n");
  file.unpacked = 6;
  ServeManifest({file});
  server_.On("POST", "/download.php", FaultResponse::Bytes(file.stream));
  EXPECT_EQ(Run(server_.BaseUrl()).status, u"You may start the game");
  EXPECT_EQ(ReadLocal(file.path), file.content);
}

TEST_F(TransferTest, CutConnectionKeepsPreviousCopies) {
  const auto files = Three();
  for (const auto& f : files) WriteLocal(f.path, "previous");
  for (std::size_t cut : {std::size_t{1}, files[0].stream.size() + files[1].stream.size() / 2,
                          Streams(files).size() - 1}) {
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    FaultResponse reply = FaultResponse::Bytes(Streams(files));
    reply.cutAfter = cut;
    server.On("POST", "/download.php", reply);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 3) << "cut after " << cut;
    EXPECT_EQ(ReadLocal(files[2].path), "previous") << "the unfinished file keeps its previous copy";
    EXPECT_TRUE(Temporaries().empty()) << "cut after " << cut;
    for (const auto& f : files) WriteLocal(f.path, "previous");
  }
}

// A response that ends early without an error from the transport (a wrong
// Content-Length, say) leaves a file unfinished: the run fails, not succeeds.
TEST_F(TransferTest, ShortResponseIsAFailure) {
  const auto files = Three();
  ServeManifest(files);
  const std::string all = Streams(files);
  FaultResponse reply = FaultResponse::Bytes(all.substr(0, all.size() - 10));
  server_.On("POST", "/download.php", reply);
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  EXPECT_FALSE(LocalExists(files[2].path));
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(TransferTest, StallFailsAfterTheTimeout) {
  const auto files = Three();
  ServeManifest(files);
  FaultResponse reply = FaultResponse::Bytes(Streams(files));
  reply.cutAfter = 10;
  reply.stall = std::chrono::milliseconds(20000);
  server_.On("POST", "/download.php", reply);
  SetTransferStallTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  const RunOutcome out = Run(server_.BaseUrl());
  // Four attempts, each ended by the stall limit (a second or two), not by
  // the server's 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(out.tag, 3);
  EXPECT_TRUE(out.buttonsEnabled);
  EXPECT_TRUE(Temporaries().empty());
  EXPECT_EQ(server_.Requests().size(), 5u) << "files.xml, then the batch and three more attempts";
}

// Which requests a list makes: large entries by GET, the rest in batches,
// as the sizes in the manifest say. The sizes are claimed, far larger than
// the objects: only the one-thread transfer, which ends each file where its
// stream ends, takes such a list (the pool cuts a batch by the sizes).
TEST_F(TransferTest, RequestPlanning) {
  SetUnpackWorkers(1);
  using Batches = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> entries;  // path, claimed size
    std::vector<std::string> gets;                          // object paths fetched one by one
    Batches batches;                                        // entry paths of each batch
  } cases[] = {
      {"three of 8 MiB in one batch", {{"a", 8 * MiB}, {"b", 8 * MiB}, {"c", 8 * MiB}}, {}, {{"a", "b", "c"}}},
      {"two of 10 MiB in one batch", {{"a", 10 * MiB}, {"b", 10 * MiB}}, {}, {{"a", "b"}}},
      {"10,485,761 bytes by GET", {{"big", 10 * MiB + 1}}, {"/big.bz2"}, {}},
      {"only large entries", {{"x", 11 * MiB}, {"y", 12 * MiB}}, {"/x.bz2", "/y.bz2"}, {}},
      {"large first in manifest order, the rest as the swaps leave them",
       {{"A", 5 * MiB}, {"B", 20 * MiB}, {"C", 1 * MiB}, {"D", 30 * MiB}},
       {"/B.bz2", "/D.bz2"},
       {{"C", "A"}}},
      {"a space and a subfolder in a GET", {{"data\\My Maps\\a.txt", 11 * MiB}}, {"/data/My%20Maps/a.txt.bz2"}, {}},
      {"a semicolon is sent as it is", {{"odd;name", 1}, {"z", 1}}, {}, {{"odd;name", "z"}}},
      {"budget passed: a second batch",
       {{"a", 9 * MiB}, {"b", 9 * MiB}, {"c", 9 * MiB}, {"d", 1}},
       {},
       {{"a", "b", "c"}, {"d"}}},
  };
  int64_t timestamp = 1;
  for (const auto& c : cases) {
    FaultServer server;
    std::map<std::string, ServedFile> byPath;
    std::vector<ServedFile> files;
    for (const auto& [path, claimed] : c.entries) {
      files.push_back(ServedFile::Make(path, "content of " + path + " in " + c.name));
      files.back().size = claimed;
      // A size below the object's own is allowed by the unpacked length.
      files.back().unpacked = static_cast<int64_t>(files.back().content.size());
      byPath[path] = files.back();
      server.On("GET", ObjectPath(files.back()), FaultResponse::Bytes(files.back().stream));
    }
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(timestamp++, files)));
    std::vector<std::string> expected = {"GET /files.xml"};
    for (const auto& get : c.gets) expected.push_back("GET " + get);
    for (const auto& batch : c.batches) {
      std::vector<ServedFile> members;
      std::string names;
      for (const auto& path : batch) {
        members.push_back(byPath[path]);
        names += (names.empty() ? "" : ";") + path + ".bz2";
      }
      server.On("POST", "/download.php", FaultResponse::Bytes(Streams(members)));
      expected.push_back("POST /download.php [" + names + "]");
    }
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"You may start the game") << c.name;
    EXPECT_EQ(RequestLines(server), expected) << c.name;
    for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << c.name << ": " << f.path;
  }
}

TEST_F(TransferTest, FailedBatchStopsThePhase) {
  std::vector<ServedFile> files;
  for (const char* name : {"a", "b", "c", "d"}) {
    files.push_back(ServedFile::Make(name, name));
    files.back().size = 9 * MiB;
  }
  ServeManifest(files);
  server_.On("POST", "/download.php", FaultResponse::HtmlError(403));
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  EXPECT_EQ(RequestLines(server_).size(), 2u) << "the later batch is not sent";
}

// Every response must end exactly at its last stream. One that lost a stream
// or carries one more would put every later stream into the wrong file: the
// transfer fails at once, the later requests are not made, at most one box
// is shown, and only files whose digest matched replace their targets.
TEST_F(TransferTest, ResponseWithWrongStreamCountFailsAtOnce) {
  SetUnpackWorkers(1);  // claimed sizes, as above
  struct Case {
    const char* name;
    std::vector<std::string> getStreams;    // the large file's answer: these files' streams
    std::vector<std::string> batchStreams;  // the first batch's answer
    std::vector<std::string> written;       // files that arrive; the others keep their copies
    std::size_t requests;
    std::size_t boxes;
  } cases[] = {
      {"batch without its middle stream", {"big"}, {"a", "c"}, {"big", "a"}, 3, 1},
      {"batch without its last stream", {"big"}, {"a", "b"}, {"big", "a", "b"}, 3, 0},
      {"batch with one stream more", {"big"}, {"a", "b", "c", "d"}, {"big", "a", "b", "c"}, 3, 1},
      {"GET with one stream more", {"big", "a"}, {"a", "b", "c"}, {"big"}, 2, 1},
  };
  for (const auto& c : cases) {
    FaultServer server;
    std::map<std::string, ServedFile> byName;
    std::vector<ServedFile> files;
    for (const char* name : {"big", "a", "b", "c", "d", "e", "f"}) {
      files.push_back(ServedFile::Make(name, std::string("new ") + name + " of " + c.name));
      files.back().size = files.size() == 1 ? 11 * MiB : 8 * MiB;  // big by GET; batches a-c and d-f
      byName[name] = files.back();
      WriteLocal(name, "previous");
    }
    const auto streams = [&](const std::vector<std::string>& names) {
      std::string out;
      for (const auto& n : names) out += byName[n].stream;
      return out;
    };
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    server.On("GET", "/big.bz2", FaultResponse::Bytes(streams(c.getStreams)));
    server.On("POST", "/download.php", FaultResponse::Bytes(streams(c.batchStreams)));
    server.On("POST", "/download.php", FaultResponse::Bytes(streams({"d", "e", "f"})));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 3) << c.name;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
    EXPECT_EQ(out.boxes.size(), c.boxes) << c.name;
    for (const auto& f : files) {
      const bool arrives = std::find(c.written.begin(), c.written.end(), f.path) != c.written.end();
      EXPECT_EQ(ReadLocal(f.path), arrives ? f.content : "previous") << c.name << ": " << f.path;
    }
    EXPECT_TRUE(Temporaries().empty()) << c.name;
    EXPECT_FALSE(LocalExists("data.dat")) << c.name;
  }
}

TEST_F(TransferTest, TargetThatCannotBeWritten) {
  auto files = Three();
  std::filesystem::create_directories(Local("a.txt"));  // a folder stands where the file goes
  ServeManifest(files);
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  ASSERT_FALSE(out.boxes.empty());
  EXPECT_EQ(out.boxes[0].text, u"a.txt");
  EXPECT_EQ(out.boxes[0].caption, IntToStr(EISDIR));
  EXPECT_TRUE(Temporaries().empty());
}

// A batch's files take their places while the next batch arrives. A file of
// the first that cannot: one box, and the run fails once the transfer under
// way has ended; every other file of both batches is in place.
TEST_F(TransferTest, AFileOfAnEarlierBatchThatCannotTakeItsPlace) {
  SetUnpackWorkers(1);  // claimed sizes: two batches of small streams
  std::vector<ServedFile> files;
  for (const char* name : {"a", "b", "c", "d"}) {
    files.push_back(ServedFile::Make(name, std::string("new ") + name));
    files.back().size = 9 * MiB;
  }
  fs::create_directories(Local("b"));  // a folder stands where the file goes
  ServeManifest(files);
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams({files[0], files[1], files[2]})));
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams({files[3]})));
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  ASSERT_EQ(out.boxes.size(), 1u);
  EXPECT_EQ(out.boxes[0].text, u"b");
  EXPECT_EQ(out.boxes[0].caption, IntToStr(EISDIR));
  EXPECT_EQ(RequestLines(server_),
            (std::vector<std::string>{"GET /files.xml", "POST /download.php [a.bz2;b.bz2;c.bz2]",
                                      "POST /download.php [d.bz2]"}));
  for (const int i : {0, 2, 3}) EXPECT_EQ(ReadLocal(files[i].path), files[i].content) << files[i].path;
  EXPECT_TRUE(fs::is_directory(Local("b")));
  EXPECT_TRUE(Temporaries().empty());
  EXPECT_FALSE(LocalExists("data.dat"));
}

TEST_F(TransferTest, ProgressAndDetailsDuringAndAfter) {
  const auto files = Three();
  ServeManifest(files);
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.tag, 6);
  // End steps: both bars full, the detail lines hidden and emptied.
  EXPECT_EQ(out.filePos, 1);
  EXPECT_EQ(out.fileMax, 1);
  EXPECT_EQ(out.totalPos, 1);
  EXPECT_EQ(out.totalMax, 1);
  EXPECT_FALSE(out.detailsVisible);
  EXPECT_EQ(downloadStatus_.Caption(), u"");
  EXPECT_TRUE(out.buttonsEnabled);
}

// Windows runs any delivered program; here a file needs its execute bits. A
// new file that is a program gets them; a replaced file keeps the mode of
// the copy it replaces.
TEST_F(TransferTest, ProgramsArriveExecutableAndReplacedFilesKeepTheirMode) {
  const auto elf = ServedFile::Make("bin\\game", std::string("\x7f" "ELF\2\1\1", 7) + std::string(100, '\0'));
  const auto script = ServedFile::Make("start.sh", "#!/bin/sh\necho hi\n");
  const auto data = ServedFile::Make("data.pak", "just data");
  const auto kept = ServedFile::Make("private.cfg", "new settings");
  WriteLocal(kept.path, "old settings");
  fs::permissions(Local(kept.path), fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<ServedFile> files = {elf, script, data, kept};
  ServeManifest(files);
  server_.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));
  ASSERT_EQ(Run(server_.BaseUrl()).status, u"You may start the game");
  const auto executable = [&](const ServedFile& f) {
    return (fs::status(Local(f.path)).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_TRUE(executable(elf));
  EXPECT_TRUE(executable(script));
  EXPECT_FALSE(executable(data));
  EXPECT_EQ(fs::status(Local(kept.path)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadLocal(kept.path), kept.content);
}

}  // namespace
