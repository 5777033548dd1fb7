// Whole update runs: quick and full checks, the backup folder, data.dat and
// the failures that end a run early.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tools/publish/publish_compress.h"
#include "Units/DownloaderThread/list/received_text.h"
#include "Units/DownloaderThread/list/stored_timestamp.h"

namespace {

namespace fs = std::filesystem;

// Adds a scripted server to the run fixture. Serve answers for the list and for each file's own
// object, while batch replies are set separately, so a test decides what a POST returns. The
// timestamp in data.dat and storedTimestamp_ are independent here: a test that wants an already
// updated launcher sets both.
class UpdateRunTest : public RunTest {
 protected:
  void Serve(const std::vector<ServedFile>& files, int64_t timestamp) {
    server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(timestamp, files)));
    for (const auto& f : files) server_.On("GET", ObjectPath(f), FaultResponse::Bytes(f.stream));
  }
  // Batches answer with the streams of these files.
  void ServeBatch(const std::vector<ServedFile>& files) {
    server_.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));
  }
  std::size_t Posts() const {
    std::size_t n = 0;
    // Each comparison adds 0 or 1. The count covers the server's whole life, so it adds up over
    // several runs against the same server.
    for (const auto& r : server_.Requests()) n += r.method == "POST";
    return n;
  }
  void WriteDataDat(int64_t timestamp) { WriteStoredTimestamp(FromNativePath((game_ / "data.dat").string()), timestamp); }
  int64_t DataDat() const { return ReadStoredTimestamp(FromNativePath((game_ / "data.dat").string())); }
  FaultServer server_;
};

TEST_F(UpdateRunTest, NoServer) {
  WriteDataDat(5);
  storedTimestamp_ = 5;
  // A port nobody listens on: bound, never listened to.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one, and getsockname reads back which. The
  // socket stays open until the run is over, which keeps another process from taking the port and
  // answering.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const RunOutcome out = Run("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  close(fd);
  EXPECT_EQ(out.status, u"Could not update files");
  EXPECT_EQ(out.tag, 3);
  // A failed run still ends with both bars full, whatever they had reached.
  EXPECT_EQ(out.filePos, out.fileMax);
  EXPECT_EQ(out.totalPos, out.totalMax);
  EXPECT_FALSE(out.detailsVisible);
  EXPECT_TRUE(out.buttonsEnabled);
  EXPECT_EQ(DataDat(), 5);
}

// The same timestamp as data.dat: a quick check, which does not hash the
// entries that are not critical; "backup" untouched; data.dat not rewritten.
TEST_F(UpdateRunTest, SameTimestampIsAQuickCheck) {
  const auto soft = ServedFile::Make("soft.txt", "server", false);
  Serve({soft}, 7);
  ServeBatch({soft});
  // Differs from the server's "server", so a hash comparison would notice it and lead to a fetch.
  // Mode 1 selects the entries that are not critical, this one among them.
  WriteLocal("soft.txt", "local edit");
  WriteLocal("backup\\keep.txt", "kept");
  WriteDataDat(7);
  storedTimestamp_ = 7;
  const auto writtenAt = fs::last_write_time(game_ / "data.dat");
  // resetBackup is on, yet the folder must survive: equal timestamps keep the reset from
  // happening.
  const RunOutcome out = Run(server_.BaseUrl(), 1, false, true);
  EXPECT_EQ(out.status, u"All files are up to date");
  EXPECT_EQ(ReadLocal("soft.txt"), "local edit");
  EXPECT_EQ(ReadLocal("backup\\keep.txt"), "kept");
  EXPECT_EQ(fs::last_write_time(game_ / "data.dat"), writtenAt);
  EXPECT_EQ(Posts(), 0u);
}

TEST_F(UpdateRunTest, NewerManifestWithResetBackup) {
  const auto a = ServedFile::Make("a.txt", "a");
  // No data.dat exists and storedTimestamp_ is 0, so any positive timestamp is newer. The manifest
  // carries it as "10", and reading it back as 16 shows that the digits are taken as hexadecimal.
  Serve({a}, 0x10);
  ServeBatch({a});
  WriteLocal("backup\\old\\x.txt", "old backup");
  const RunOutcome out = Run(server_.BaseUrl(), 0, false, true);
  EXPECT_EQ(out.status, u"You may start the game");
  // The reset leaves an empty folder behind; the folder itself does not disappear.
  EXPECT_TRUE(fs::is_directory(game_ / "backup"));
  EXPECT_TRUE(fs::is_empty(game_ / "backup"));
  EXPECT_EQ(DataDat(), 0x10);
  EXPECT_EQ(out.storedTimestamp, 0x10);
}

// The check buttons: a forced full run over the critical entries (mode 0) or
// over the others (mode 1); "backup" stays.
TEST_F(UpdateRunTest, FullAndSoftChecks) {
  const auto critical = ServedFile::Make("game.bin", "server game");
  const auto soft = ServedFile::Make("music.ogg", "server music", false);
  struct Case {
    int32_t mode;
    const ServedFile& fetched;
    const ServedFile& untouched;
  } cases[] = {{0, critical, soft}, {1, soft, critical}};
  for (const auto& c : cases) {
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(3, {critical, soft})));
    // The batch reply holds a single stream, that of the file the mode should select. Asking for
    // both files, or for the other one, would not fit this reply.
    server.On("POST", "/download.php", FaultResponse::Bytes(c.fetched.stream));
    // Both files are put back in every pass, since the previous one replaced one of them. With
    // both differing from the server, the mode alone decides which is fetched.
    WriteLocal(critical.path, "local");
    WriteLocal(soft.path, "local");
    WriteLocal("backup\\keep.txt", "kept");
    // The stored timestamp equals the manifest's, so without forceFullCheck this would be a quick
    // check.
    WriteDataDat(3);
    storedTimestamp_ = 3;
    const RunOutcome out = Run(server.BaseUrl(), c.mode, true, false);
    EXPECT_EQ(out.status, u"You may start the game") << "mode " << c.mode;
    EXPECT_EQ(ReadLocal(c.fetched.path), c.fetched.content);
    EXPECT_EQ(ReadLocal(c.untouched.path), "local");
    EXPECT_EQ(ReadLocal("backup\\keep.txt"), "kept");
  }
}

TEST_F(UpdateRunTest, NothingToFetchStillRecordsANewerManifest) {
  const auto a = ServedFile::Make("a.txt", "same");
  Serve({a}, 9);
  // The same bytes as the server's, so the hash matches and nothing is requested, but the newer
  // timestamp 9 still has to reach data.dat.
  WriteLocal("a.txt", "same");
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.status, u"All files are up to date");
  EXPECT_EQ(out.tag, 7);
  EXPECT_EQ(DataDat(), 9);
  EXPECT_EQ(Posts(), 0u);
}

TEST_F(UpdateRunTest, ModeThatSelectsNothing) {
  Serve({ServedFile::Make("a.txt", "a")}, 2);
  // Mode 5 matches neither kind of entry. The critical a.txt is missing locally and still is not
  // fetched, and the run ends as up to date, not as failed.
  const RunOutcome out = Run(server_.BaseUrl(), 5);
  EXPECT_EQ(out.status, u"All files are up to date");
  EXPECT_FALSE(LocalExists("a.txt"));
}

// Entries the run refuses before anything is fetched.
TEST_F(UpdateRunTest, RejectedEntriesEndTheRunAsFailed) {
  struct Case {
    const char* name;
    std::string entry;
  } cases[] = {
      {"parent folder", "<critical path=\"..\\outside.txt\" hash=\"00112233445566778899aabbccddeeff\" size=\"1\"/>"},
      {"absolute", "<critical path=\"/etc/x\" hash=\"00112233445566778899aabbccddeeff\" size=\"1\"/>"},
      {"hash not 32 digits", "<critical path=\"a.txt\" hash=\"0011\" size=\"1\"/>"},
      // -1 would read as the end marker, and the later entries would never be
      // checked.
      {"size -1", "<critical path=\"a.txt\" hash=\"00112233445566778899aabbccddeeff\" size=\"-1\"/>"
                  "<critical path=\"b.txt\" hash=\"00112233445566778899aabbccddeeff\" size=\"1\"/>"},
  };
  for (const auto& c : cases) {
    FaultServer server;
    server.On("GET", "/files.xml",
              FaultResponse::Bytes("<files><h timestamp=\"5\"/>" + c.entry + "</files>"));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 3) << c.name;
    EXPECT_TRUE(out.buttonsEnabled) << c.name;
    // The one request is the list itself, so the refusal comes before any object or batch is asked
    // for. The list's timestamp 5 must not be stored either, or the next run would take the folder
    // for updated.
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_EQ(out.storedTimestamp, 0) << c.name;
  }
  // The parent of the game folder lies inside the test's temporary folder, so "..\outside.txt"
  // would have landed there.
  EXPECT_FALSE(fs::exists(game_.parent_path() / "outside.txt"));
}

// An HTML page that arrives as the manifest with a success status: the
// parser's box when the page is not well-formed, then the conversion error
// of the missing timestamp in the exception box; the buttons stay disabled.
// (With an error status it is a failed transfer: failure_cause_test.cpp.)
TEST_F(UpdateRunTest, ErrorPageAsManifest) {
  struct Case {
    const char* name;
    FaultResponse page;
    bool parserBox;
  } cases[] = {
      {"well-formed page", FaultResponse::Bytes("<html><body><p>Not Found</p></body></html>"), false},
      {"broken page", FaultResponse::Bytes("<html><body><p>Not Found<br></body></html>"), true},
      {"plain text", FaultResponse::Bytes("Not Found"), true},
  };
  for (const auto& c : cases) {
    FaultServer server;
    server.On("GET", "/files.xml", c.page);
    const RunOutcome out = Run(server.BaseUrl());
    ASSERT_EQ(out.boxes.size(), c.parserBox ? 2u : 1u) << c.name;
    if (c.parserBox) {
      EXPECT_EQ(out.boxes[0].caption, u"Error in XML file!") << c.name;
      EXPECT_EQ(out.boxes[0].flags, unsigned{MB_ICONERROR}) << c.name;
    }
    EXPECT_EQ(out.boxes.back().text, u"'0x' is not a valid integer value") << c.name;
    EXPECT_FALSE(out.buttonsEnabled) << c.name;
    EXPECT_EQ(out.tag, 8) << c.name << ": the status index stays";
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
  }
}

// A list that comes with an error status is not taken, however well it reads.
TEST_F(UpdateRunTest, AListWithAnErrorStatusIsNotTaken) {
  const auto a = ServedFile::Make("a.txt", "a");
  server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(4, {a}), 500));
  ServeBatch({a});
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_EQ(out.status, u"Could not update files");
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_TRUE(out.HasCause("HTTP status 500"));
  EXPECT_FALSE(LocalExists("a.txt"));
}

// The manifest's size line counts against the announced Content-Length;
// without one the total stays as it was.
TEST_F(UpdateRunTest, ManifestSizeLineFollowsContentLength) {
  std::vector<ServedFile> files;
  for (int i = 0; i < 2500; ++i) files.push_back(ServedFile::Make(std::string("f").append(std::to_string(i)), "x"));
  for (const auto& f : files) WriteLocal(f.path, "x");
  const std::string manifest = ManifestXml(1, files);
  ASSERT_GT(manifest.size(), 150000u);
  for (const bool announced : {true, false}) {
    FaultServer server;
    FaultResponse reply = FaultResponse::Bytes(manifest);
    reply.sendLength = announced;
    reply.pieces = {50000, 50000};
    reply.pieceDelay = std::chrono::milliseconds(10);
    server.On("GET", "/files.xml", reply);
    std::vector<std::string> sizeTexts;
    downloadStatus_.OnInvalidate = [&](TControl&) { sizeTexts.push_back(Utf16ToUtf8(downloadStatus_.Caption())); };
    Run(server.BaseUrl());
    downloadStatus_.OnInvalidate = nullptr;
    char total[32];
    std::snprintf(total, sizeof total, " MB of %.1f MB", announced ? manifest.size() * 0.000001 : 0.0);
    const bool seen = std::any_of(sizeTexts.begin(), sizeTexts.end(), [&](const std::string& t) {
      return t.size() > std::strlen(total) && t.compare(t.size() - std::strlen(total), std::string::npos, total) == 0 &&
             t.rfind("0.0 MB", 0) != 0;
    });
    EXPECT_TRUE(seen) << (announced ? "with" : "without") << " Content-Length, looking for ..." << total;
  }
}

// A list over the cap fails the run as soon as its length is known: from
// the announced length, or from what has arrived when none is announced.
TEST_F(UpdateRunTest, AListOverTheCapFailsTheRun) {
  SetManifestSizeLimit(64 << 10);
  const ServedFile file = ServedFile::Make("a.txt", "x");
  // The 102400 dashes alone exceed the limit of 65536 bytes. They follow the closing tag, so the
  // list still has its single entry.
  const std::string padding = "<!--" + std::string(100 << 10, '-') + "-->";
  const std::string manifest = ManifestXml(3, {file}) + padding;
  for (const bool announced : {true, false}) {
    FaultServer server;
    FaultResponse reply = FaultResponse::Bytes(manifest);
    reply.sendLength = announced;
    server.On("GET", "/files.xml", reply);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 3) << announced;
    ASSERT_EQ(out.boxes.size(), 1u) << announced;
    EXPECT_EQ(out.boxes[0].text, kManifestTooLargeMessage) << announced;
    EXPECT_TRUE(out.buttonsEnabled) << announced;
    EXPECT_EQ(server.Requests().size(), 1u) << announced;
  }
  // Just under the cap is an ordinary list.
  SetManifestSizeLimit(static_cast<int64_t>(manifest.size()));
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::Bytes(manifest));
  server.On("POST", "/download.php", FaultResponse::Bytes(file.stream));
  EXPECT_EQ(Run(server.BaseUrl()).status, u"You may start the game");
  // The limit outlasts the run and TearDown does not reset it, so the test restores the default
  // for those after it.
  SetManifestSizeLimit(kMaxManifestBytes);
}

// A list sent compressed (a server's files.xml.gz) is read as the text it
// unpacks to, asked for by the launcher and held to the same cap, however
// small the compressed answer.
TEST_F(UpdateRunTest, ACompressedListIsReadAsItsTextUnderTheSameCap) {
  const ServedFile file = ServedFile::Make("a.txt", "compressed list");
  const std::string manifest = ManifestXml(3, {file});
  const auto gzipped = [](const std::string& text) {
    FaultResponse reply = FaultResponse::Bytes(GzipCompress(text).value());
    reply.headers = {{"Content-Encoding", "gzip"}};
    return reply;
  };
  {
    FaultServer server;
    server.On("GET", "/files.xml", gzipped(manifest));
    server.On("POST", "/download.php", FaultResponse::Bytes(file.stream));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"You may start the game");
    EXPECT_EQ(ReadLocal("a.txt"), "compressed list");
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_NE(server.Requests()[0].Header("Accept-Encoding").find("gzip"), std::string::npos);
  }
  SetManifestSizeLimit(64 << 10);
  const std::string bomb = manifest + "<!--" + std::string(4 << 20, '-') + "-->";
  ASSERT_LT(GzipCompress(bomb).value().size(), std::size_t{64} << 10);
  FaultServer server;
  server.On("GET", "/files.xml", gzipped(bomb));
  const RunOutcome out = Run(server.BaseUrl());
  EXPECT_EQ(out.tag, 3);
  ASSERT_EQ(out.boxes.size(), 1u);
  EXPECT_EQ(out.boxes[0].text, kManifestTooLargeMessage);
  EXPECT_EQ(server.Requests().size(), 1u);
  SetManifestSizeLimit(kMaxManifestBytes);
}

// A published game folder through the real PHP server and download.php.
TEST_F(UpdateRunTest, PublishedFolderThroughPhp) {
  TempFolder sources("published");
  // The paths cover subfolders, spaces and a non-ASCII name, and one file is empty. In the name,
  // the space after \xa9 also ends the escape; a hexadecimal digit there would be read as part of
  // it.
  std::vector<GameFile> files = {{"game.exe", GeneratedContent(20000, 1)},
                                 {"data/maps/caf\xc3\xa9 1.map", GeneratedContent(300000, 2)},
                                 {"data/empty.txt", ""},
                                 {"sounds/a b/c.wav", GeneratedContent(70000, 3)}};
  WriteGameFolder(sources / "game", files);
  const PublishSummary published = PublishGameFolder(sources / "game", sources / "server");
  PhpServer php(sources / "server");
  const RunOutcome out = Run(php.BaseUrl());
  EXPECT_EQ(out.status, u"You may start the game");
  for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
  EXPECT_EQ(out.storedTimestamp, published.timestamp);
  // The second run starts with the timestamp stored by the first and finds nothing left to fetch.
  EXPECT_EQ(Run(php.BaseUrl()).status, u"All files are up to date");
}

}  // namespace
