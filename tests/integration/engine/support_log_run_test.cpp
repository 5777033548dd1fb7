// A run given a support log: each transfer's request and answer with its
// method and status, each retry, every cause the failure log holds and the
// outcome, on one unpacking thread and on the pool.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/run/support_log.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

constexpr int64_t MiB = 1048576;

// A file that cannot be opened reads as an empty string, so a missing log shows up as failed
// expectations and not as an exception.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SupportLogRunTest : public RunTest {};

TEST_F(SupportLogRunTest, TheLogHoldsEachTransferRetryCauseAndTheOutcome) {
  // Two retries mean three attempts: the 502 case logs a retry after attempts 1 and 2, and the
  // third failure ends the run.
  SetTransferRetries(2, std::chrono::milliseconds(20));
  std::vector<ServedFile> files = {ServedFile::Make("big.pak", std::string(5000, 'p')),
                                   ServedFile::Make("a.txt", "alpha\n"), ServedFile::Make("b.txt", "beta\n")};
  // Only the size claimed in the manifest grows; the stream served is still the small one made
  // from 5000 bytes.
  files[0].size = 11 * MiB;  // fetched by a GET of its own
  struct Case {
    const char* name;
    int batchStatus, largeStatus;
    // Each line needs one {}: without it, find gives npos and replace throws. The order of the
    // lines is not checked.
    std::vector<std::string> lines;  // with {} for the server's address
    std::string outcome;
  } cases[] = {
      {"no download.php", 404, 200,
       {"answer: GET {}files.xml (the update list): HTTP status 200, No error",
        "answer: POST {}download.php (game files): HTTP status 404, HTTP response code said error",
        "cause: {}download.php answered HTTP status 404: the files of its batches are fetched one GET each",
        "request: {}a.txt.bz2 (game files)", "answer: GET {}a.txt.bz2 (game files): HTTP status 200, No error",
        "answer: GET {}big.pak.bz2 (game files): HTTP status 200, No error"},
       "outcome: updated, the game may start"},
      {"a large file answered 502", 200, 502,
       {"answer: GET {}big.pak.bz2 (game files): HTTP status 502, HTTP response code said error",
        "retry: {}big.pak.bz2 asked again after 1 attempts in a row that got no further",
        "retry: {}big.pak.bz2 asked again after 2 attempts in a row that got no further"},
       "outcome: could not update files"},
  };
  for (const unsigned workers : {1u, 0u}) {
    SetUnpackWorkers(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (workers == 1 ? ", one thread" : ", pool"));
      // Every pass starts from outdated copies and a stored timestamp below the manifest's 1, so
      // files that an earlier pass delivered do not spare this one its transfers.
      for (const auto& f : files) WriteLocal(f.path, "previous copy");
      storedTimestamp_ = 0;
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
      server.On("GET", ObjectPath(files[0]), c.largeStatus == 200 ? FaultResponse::Bytes(files[0].stream)
                                                                  : FaultResponse::HtmlError(c.largeStatus));
      server.On("POST", "/download.php", c.batchStatus == 200 ? FaultResponse::Bytes(Streams({files.begin() + 1, files.end()}))
                                                              : FaultResponse::HtmlError(c.batchStatus));
      // With the batch refused by 404, a.txt and b.txt can arrive only through these answers.
      for (std::size_t i = 1; i < files.size(); ++i)
        server.On("GET", ObjectPath(files[i]), FaultResponse::Bytes(files[i].stream));
      TSupportLog log;
      ASSERT_EQ(log.Open(FromNativePath((temp_ / "").string())), 0);
      // The fixture holds a bare pointer to a local of this pass, so it is cleared before the log
      // goes out of scope.
      supportLog_ = &log;
      const RunOutcome out = Run(server.BaseUrl());
      supportLog_ = nullptr;
      log.Close();
      const std::string written = ReadAll(temp_ / "launcher-log.txt");
      for (std::string line : c.lines) {
        line.replace(line.find("{}"), 2, server.BaseUrl());
        // Matching from "Z " to the line break demands the whole message, while whatever precedes
        // the Z stays unchecked.
        EXPECT_NE(written.find("Z " + line + "\n"), std::string::npos) << line << " in\n" << written;
      }
      for (const std::string& cause : out.causes)
        EXPECT_NE(written.find("Z cause: " + cause + "\n"), std::string::npos) << cause << " in\n" << written;
      // Ending with the outcome also proves that nothing is logged after it.
      EXPECT_TRUE(written.ends_with("Z " + c.outcome + "\n")) << written;
    }
  }
  // Both settings were changed for this test alone; later tests count on other values, such as the
  // three retries behind a stalled batch's four attempts.
  SetUnpackWorkers(0);
  SetTransferRetries(3, std::chrono::milliseconds(2000));
}

}  // namespace
