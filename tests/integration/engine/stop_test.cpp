// How a transfer ends when it cannot or should not go on: a server that only
// trickles, and a run asked to stop (its window closing) in mid-transfer.
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "Units/DownloaderThread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StopTest : public RunTest {
 protected:
  FaultServer server_;
};

// Four bytes a second keep a connection alive but a run would never end: less
// than 1 KiB within the stall time fails the transfer.
TEST_F(StopTest, TrickleFailsAfterTheStallTime) {
  const auto files = std::vector<ServedFile>{ServedFile::Make("a", "a\n")};
  FaultResponse trickle = FaultResponse::Bytes(ManifestXml(1, files));
  trickle.pieces.assign(40, 1);  // 40 bytes, one every 250 ms, then the rest
  trickle.pieceDelay = std::chrono::milliseconds(250);
  server_.On("GET", "/files.xml", trickle);
  SetTransferStallTimeout(2);
  const auto start = Clock::now();
  const RunOutcome out = Run(server_.BaseUrl());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(out.tag, 3);
  EXPECT_EQ(out.status, u"Could not update files");
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_FALSE(LocalExists("a"));
}

// The window closing asks the run to stop while a response has stalled in
// the middle of a file: the run ends within a second or two, the file being
// received keeps its previous copy, no temporary stays, no box is shown and
// data.dat is not written.
TEST_F(StopTest, StoppedRunEndsItsTransferAndKeepsPreviousCopies) {
  const std::vector<ServedFile> files = {ServedFile::Make("a", "new a\n"), ServedFile::Make("b", std::string(5000, 'b'))};
  for (const auto& f : files) WriteLocal(f.path, "previous");
  server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
  FaultResponse stalled = FaultResponse::Bytes(Streams(files));
  stalled.cutAfter = files[0].stream.size() + 10;  // all of a, the start of b
  stalled.stall = std::chrono::milliseconds(30000);
  server_.On("POST", "/download.php", stalled);

  MessageBoxRecorder boxes;
  const DownloadSettings settings = Settings(server_.BaseUrl());
  ITaskbarList3* noTaskbar = nullptr;
  TDownloaderThread run(true, &storedTimestamp_, &noTaskbar, settings);
  run.Start();
  // Until b is being written: its temporary exists.
  const fs::path temporary = game_ / TemporaryPath(u"b");
  for (auto until = Clock::now() + std::chrono::seconds(20); !fs::exists(temporary) && Clock::now() < until;) {
    MainThread::ServePending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(temporary));
  const auto stop = Clock::now();
  run.Terminate();
  run.WaitFor();
  EXPECT_LT(Clock::now() - stop, std::chrono::seconds(3));
  MainThread::ServePending();

  EXPECT_EQ(ReadLocal("b"), "previous");
  EXPECT_TRUE(Temporaries().empty());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_FALSE(LocalExists("data.dat"));
  EXPECT_EQ(storedTimestamp_, 0);
}

}  // namespace
