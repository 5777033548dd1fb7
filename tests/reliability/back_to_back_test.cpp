// Runs started the moment the previous one gives the buttons back, as the
// window's check buttons do: the old run object is deleted while its worker
// may still be freeing its list, and the new one starts at once. Meant for
// ThreadSanitizer as much as for its own checks.
#include <chrono>
#include <memory>

#include "platform/mainthread.h"
#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "Units/DownloaderThread.h"

namespace {

class BackToBackTest : public RunTest {};

TEST_F(BackToBackTest, NextRunStartsAsThePreviousEnds) {
  std::vector<ServedFile> files;
  for (int i = 0; i < 12; ++i)
    files.push_back(ServedFile::Make(std::string("f").append(std::to_string(i)), std::string(5000 + i, 'a' + i)));
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, files)));
  server.On("POST", "/download.php", FaultResponse::Bytes(Streams(files)));

  MessageBoxRecorder boxes;
  ITaskbarList3* noTaskbar = nullptr;
  std::unique_ptr<TDownloaderThread> run;
  constexpr int kRuns = 20;
  int ended = 0;
  for (int i = 0; i < kRuns; ++i) {
    // Every other run is a full check of all the files, the rest quick ones.
    const DownloadSettings settings{Utf8ToUtf16(server.BaseUrl()), u"game.exe", false, i % 2 == 0, 0,
                                    &lblStatus_,  &downloadStatus_, &speedStatus_, &file_progress_, &total_progress_,
                                    &StartBtn_,   &FullCheckBtn_,   &SoftCheckBtn_, &strings_,       manifestKey_};
    lblStatus_.Tag = 0;
    run.reset();  // waits for the previous worker, which may still be ending
    run = std::make_unique<TDownloaderThread>(true, &storedTimestamp_, &noTaskbar, settings);
    run->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(StartBtn_.EnabledCopy() && (lblStatus_.Tag == 6 || lblStatus_.Tag == 7)) &&
           std::chrono::steady_clock::now() < deadline)
      MainThread::WaitAndServe(std::chrono::milliseconds(5));
    if (StartBtn_.EnabledCopy() && (lblStatus_.Tag == 6 || lblStatus_.Tag == 7)) ++ended;
  }
  run->WaitFor();
  run.reset();
  EXPECT_EQ(ended, kRuns);
  EXPECT_TRUE(boxes.Boxes().empty());
  for (const auto& f : files) EXPECT_EQ(ReadLocal(f.path), f.content) << f.path;
  EXPECT_EQ(storedTimestamp_, 1);
}

}  // namespace
