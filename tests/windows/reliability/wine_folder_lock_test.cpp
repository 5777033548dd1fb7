// Two Windows console front-ends on one game folder under Wine: while the
// first is held inside its download (the server sends the large file's
// first bytes, waits, then the rest), a second refuses at once and touches
// nothing; a holder killed there never blocks the next start. On one
// unpacking thread and on the pool. Runs when LAUNCHER_WINDOWS_CONSOLE and
// LAUNCHER_WINE name a Windows build; skipped otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "tests/windows/reliability/wine_console.h"
#include "Units/DownloaderThread/plan/requests.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WineFolderLockTest : public WineConsoleTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    WineConsoleTest::SetUp();
    if (IsSkipped()) return;
    // Claimed large: fetched with a GET of its own.
    big_ = ServedFile::Make("big.pak", GeneratedContent(600000, 3));
    big_.size = kLargeFile + 1;
    server_.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {big_})));
    FaultResponse held = FaultResponse::Bytes(big_.stream);
    held.pieces = {big_.stream.size() / 3};
    held.pieceDelay = 8000ms;
    server_.On("GET", ObjectPath(big_), held);
  }

  // A console under Wine in the game folder, in the background.
  pid_t StartHolder() {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(game_.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string address = server_.BaseUrl();
      execl(wine_.c_str(), wine_.c_str(), console_.c_str(), "--retries", "0", "--unpack-threads", GetParam(),
            address.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // It holds the folder once its temporary stands there.
    const fs::path temporary = game_ / ".launcher-part" / "big.pak.part";
    for (int i = 0; i < 600 && !fs::exists(temporary); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(temporary)) << "the holder never got to its download";
    return pid;
  }

  ShellResult RunConsole() {
    ShellResult result = RunShell("cd '" + game_.string() + "' && timeout 120 '" + wine_ + "' '" + console_ +
                                  "' --retries 0 --unpack-threads " + GetParam() + " " + server_.BaseUrl());
    std::erase(result.output, '\r');
    return result;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  FaultServer server_;
  ServedFile big_;
};

TEST_P(WineFolderLockTest, ASecondRunLeavesAHeldFolderAlone) {
  const pid_t holder = StartHolder();
  const std::size_t requestsBefore = server_.Requests().size();
  for (int round = 0; round < 2; ++round) {
    const ShellResult second = RunConsole();
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("another run holds the game folder "), std::string::npos) << second.output;
  }
  EXPECT_EQ(server_.Requests().size(), requestsBefore) << "a second run asked the server";
  EXPECT_EQ(Wait(holder), 0);
  EXPECT_TRUE(ReadLocal(big_.path) == big_.content);
  EXPECT_FALSE(fs::exists(game_ / ".launcher-part"));
}

TEST_P(WineFolderLockTest, AKilledHolderNeverBlocksTheNextStart) {
  const pid_t holder = StartHolder();
  kill(holder, SIGKILL);
  EXPECT_EQ(Wait(holder), -1);
  const ShellResult next = RunConsole();
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_NE(next.output.find("You may start the game"), std::string::npos) << next.output;
  EXPECT_TRUE(ReadLocal(big_.path) == big_.content);
}

INSTANTIATE_TEST_SUITE_P(UnpackThreads, WineFolderLockTest, ::testing::Values("1", "0"),
                         [](const auto& threads) { return std::string(threads.param[0] == '1' ? "OneThread" : "Pool"); });

}  // namespace
