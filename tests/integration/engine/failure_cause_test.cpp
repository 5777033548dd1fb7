// Failures that name their cause: every request that fails leaves a line in
// the run's failure log (the address, libcurl's words, the HTTP status), and
// an answer with an error status is a failed transfer, never content: no
// parser's or bzip2 box for its page. A server without download.php has its
// small files fetched one GET each.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/reliability/tmpfs_mount.h"
#include "platform/files.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1048576;

class FailureCauseTest : public RunTest {
 protected:
  static std::vector<ServedFile> Files() {
    std::vector<ServedFile> files = {ServedFile::Make("big.pak", std::string(5000, 'p')),
                                     ServedFile::Make("a.txt", "alpha\n"),
                                     ServedFile::Make("dir\\b c.txt", std::string(3000, 'b'))};
    files[0].size = 11 * MiB;  // fetched by a GET of its own
    return files;
  }
};

bool IsContentBox(const RecordedBox& box) {
  return box.caption == u"Error in XML file!" || box.caption.rfind(u"BZ_Error", 0) == 0 ||
         box.text == u"'0x' is not a valid integer value";
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Each way a request fails: the run's "Could not update files", no box that
// reads the error page, and the cause in the log, on one unpacking thread
// and on the pool alike.
TEST_F(FailureCauseTest, EachFailedRequestNamesItsCause) {
  // The unknown host is looked up: a resolver that cannot be reached fails
  // the lookup within a second or two, not the default ten.
  setenv("RES_OPTIONS", "timeout:1 attempts:1", 0);
  const std::vector<ServedFile> files = Files();
  const std::string manifest = ManifestXml(1, files);
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  enum Where { kList, kLarge, kBatch, kNowhere };
  struct Case {
    const char* name;
    Where where;
    int status;
    std::string address;  // instead of the fault server's
    std::vector<std::string> causes;
  } cases[] = {
      {"list 404", kList, 404, {}, {"/files.xml (the update list): HTTP response code said error", "HTTP status 404"}},
      {"list 502", kList, 502, {}, {"/files.xml (the update list): HTTP response code said error", "HTTP status 502"}},
      {"object 404", kLarge, 404, {}, {"/big.pak.bz2: HTTP response code said error", "HTTP status 404"}},
      {"object 405", kLarge, 405, {}, {"/big.pak.bz2: HTTP response code said error", "HTTP status 405"}},
      {"object 502", kLarge, 502, {}, {"/big.pak.bz2: HTTP response code said error", "HTTP status 502"}},
      // Without download.php the objects are asked for one by one: these
      // are not there either.
      {"batch 404", kBatch, 404, {},
       {"/download.php answered HTTP status 404: the files of its batches are fetched one GET each",
        "/a.txt.bz2: HTTP response code said error"}},
      {"batch 405", kBatch, 405, {},
       {"/download.php answered HTTP status 405: the files of its batches are fetched one GET each",
        "/a.txt.bz2: HTTP response code said error"}},
      {"batch 502", kBatch, 502, {}, {"/download.php: HTTP response code said error", "HTTP status 502"}},
      {"refused connection", kNowhere, 0, refused,
       {refused + "files.xml (the update list): Couldn't connect to server"}},
      {"unknown host", kNowhere, 0, "http://updates.invalid/",
       {"http://updates.invalid/files.xml (the update list): Couldn't resolve host name"}},
      {"credentials and query left out", kNowhere, 0, "http://player:secret@updates.invalid/",
       {"http://updates.invalid/files.xml (the update list): Couldn't resolve host name"}},
  };
  for (const unsigned workers : {1u, 0u}) {
    SetUnpackWorkers(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (workers == 1 ? ", one thread" : ", pool"));
      for (const auto& f : files) WriteLocal(f.path, "previous copy");
      FaultServer server;
      server.On("GET", "/files.xml",
                c.where == kList ? FaultResponse::HtmlError(c.status) : FaultResponse::Bytes(manifest));
      server.On("GET", ObjectPath(files[0]),
                c.where == kLarge ? FaultResponse::HtmlError(c.status) : FaultResponse::Bytes(files[0].stream));
      server.On("POST", "/download.php",
                c.where == kBatch ? FaultResponse::HtmlError(c.status)
                                  : FaultResponse::Bytes(Streams({files.begin() + 1, files.end()})));
      const RunOutcome out = Run(c.address.empty() ? server.BaseUrl() : c.address);
      EXPECT_EQ(out.tag, 3);
      EXPECT_EQ(out.status, u"Could not update files");
      EXPECT_TRUE(out.buttonsEnabled);
      EXPECT_TRUE(std::none_of(out.boxes.begin(), out.boxes.end(), IsContentBox));
      for (const std::string& cause : c.causes) EXPECT_TRUE(out.HasCause(cause)) << cause << " in\n" << Joined(out.causes);
      EXPECT_EQ(Joined(out.causes).find("secret"), std::string::npos) << Joined(out.causes);
      for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(ReadLocal(files[i].path), "previous copy");
      EXPECT_TRUE(Temporaries().empty());
      EXPECT_FALSE(LocalExists("data.dat"));
      // A client error is final; a server error is asked again (3 times here).
      const std::size_t requests = server.Requests().size();
      if (c.where == kLarge) {
        EXPECT_EQ(requests, c.status >= 500 ? 5u : 2u);
      }
    }
  }
  SetUnpackWorkers(0);
}

// A write the disk refuses names the temporary and the system's error,
// whichever thread wrote it.
TEST_F(FailureCauseTest, AFullDiskNamesThePathAndTheError) {
  const auto big = ServedFile::Make("maps\\big.pak", GeneratedContent(900000, 3));
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "pool");
    SetUnpackWorkers(workers);
    TmpfsMount disk(game_, 400 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {big})));
    server.On("POST", "/download.php", FaultResponse::Bytes(big.stream));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"Could not update files");
    EXPECT_TRUE(out.HasCause("cannot write maps/.big.pak\\part: " + ErrorText(ENOSPC))) << Joined(out.causes);
    EXPECT_TRUE(Temporaries().empty());
  }
  SetUnpackWorkers(0);
}

// A static host without download.php (PHP's server serving the published
// folder without it): every small file comes with a GET of its own, byte
// for byte, and the log says the batches were given up.
TEST_F(FailureCauseTest, WithoutDownloadPhpSmallFilesComeOneGetEach) {
  std::vector<ServedFile> files = {ServedFile::Make("a.txt", "alpha\n"),
                                   ServedFile::Make("dir\\b c.txt", std::string(3000, 'b')),
                                   ServedFile::Make("dir\\sub\\c.bin", std::string(70000, '\x07')),
                                   ServedFile::Make("empty.txt", "")};
  PublishServedFiles(files, temp_ / "source", temp_ / "server");
  fs::remove(temp_ / "server" / "download.php");
  PhpServer php(temp_ / "server");
  for (const unsigned workers : {1u, 0u}) {
    SCOPED_TRACE(workers == 1 ? "one thread" : "pool");
    SetUnpackWorkers(workers);
    for (const auto& f : files) WriteLocal(f.path, "previous copy");
    const RunOutcome out = Run(php.BaseUrl());
    EXPECT_EQ(out.status, u"You may start the game") << Joined(out.causes);
    EXPECT_TRUE(out.boxes.empty());
    for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
    EXPECT_TRUE(out.HasCause("download.php answered HTTP status 404: the files of its batches are fetched one GET each"))
        << Joined(out.causes);
    EXPECT_TRUE(Temporaries().empty());
  }
  SetUnpackWorkers(0);
}

// A server that refuses the batch's POST (405, 501): this batch and every
// later one come one GET a file; download.php is asked once.
TEST_F(FailureCauseTest, ARefusedBatchPostTurnsEveryBatchIntoGets) {
  SetUnpackWorkers(1);  // claimed sizes: two batches of small objects
  std::vector<ServedFile> files;
  for (const char* name : {"a", "b", "c", "d"}) {
    files.push_back(ServedFile::Make(name, std::string(100, name[0])));
    files.back().size = 9 * MiB;
  }
  for (const int status : {405, 501}) {
    SCOPED_TRACE(status);
    for (const auto& f : files) WriteLocal(f.path, "previous copy");
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
    server.On("POST", "/download.php", FaultResponse::HtmlError(status));
    for (const auto& f : files) server.On("GET", ObjectPath(f), FaultResponse::Bytes(f.stream));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.status, u"You may start the game");
    EXPECT_TRUE(out.boxes.empty());
    for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
    const auto requests = server.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "POST"; }), 1);
    EXPECT_EQ(requests.size(), 2u + files.size());
  }
  SetUnpackWorkers(0);
}

}  // namespace
