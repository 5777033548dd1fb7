// Two console front-ends on one game folder: the second must leave the folder
// alone while the first runs (on one unpacking thread and on the pool), and
// a killed holder must never block the next start.
//
// The first run is held inside its download: the server sends the large
// file's first bytes, waits, then sends the rest, so the first run's
// temporary stands half written in the folder while the others start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_folder.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path kConsole = LAUNCHER_CONSOLE;

std::string Md5Hex(const std::string& bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return DigestToHex(md5.Final());
}

// A started console front-end; its standard output and error go to `log`.
struct Console {
  pid_t pid = -1;
  fs::path log;
};

Console StartConsole(const std::string& address, const fs::path& folder, const fs::path& log, unsigned threads) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    const std::string folderText = folder.string(), threadText = std::to_string(threads);
    execl(kConsole.c_str(), kConsole.c_str(), "--unpack-threads", threadText.c_str(), "--retries", "0",
          address.c_str(), folderText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return {pid, log};
}

bool Running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Bytes bzip2 cannot shrink: the file's object is over 10 MiB, so it comes
// alone, with a GET of its own.
std::string RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FolderLock : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    big_ = RandomBytes(10 * 1048576 + 200000, 5);
    WriteGameFolder(temp_ / "source", {{"big.pak", big_}, {"game.exe", "game"}});
    PublishGameFolder(temp_ / "source", temp_ / "server");
    fs::create_directories(Game());
    // The large file's own GET is held after its first bytes; the small
    // file's batch (download.php) is the default answer.
    server_.On("GET", "/files.xml", FaultResponse::Bytes(Read(temp_ / "server" / "files.xml")));
    FaultResponse object = FaultResponse::Bytes(Read(temp_ / "server" / "big.pak.bz2"));
    object.pieces = {200000};
    object.pieceDelay = 4000ms;
    server_.On("GET", "/big.pak.bz2", object);
    server_.SetDefault(FaultResponse::Bytes(Read(temp_ / "server" / "game.exe.bz2")));
  }

  fs::path Game() const { return temp_ / "game"; }
  fs::path Temporary() const { return Game() / ".big.pak\\part"; }

  Console Start(const std::string& name) { return StartConsole(server_.BaseUrl(), Game(), temp_ / name, GetParam()); }

  // Starts a run and waits until its temporary stands in the folder: it
  // holds the folder and is inside its download.
  Console StartHolder() {
    const Console holder = Start("holder.log");
    for (int i = 0; i < 400 && !fs::exists(Temporary()) && Running(holder.pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(Temporary())) << Read(holder.log);
    return holder;
  }

  // What a second run must do while the folder is held: refuse at once,
  // say so naming the folder, touch nothing.
  void ExpectRefused(const Console& second) {
    EXPECT_EQ(WaitOrKill(second.pid, 10s), 1);
    const std::string output = Read(second.log);
    const std::string folder = fs::canonical(Game()).string() + "/";
    EXPECT_NE(output.find("another run holds the game folder " + folder), std::string::npos) << output;
    EXPECT_EQ(output.find("[error]"), std::string::npos) << output;
  }

  void ExpectInstalled(const Console& holder) {
    EXPECT_EQ(WaitOrKill(holder.pid, 60s), 0);
    const std::string output = Read(holder.log);
    EXPECT_NE(output.find("You may start the game"), std::string::npos) << output;
    EXPECT_EQ(output.find("[error]"), std::string::npos) << output;
    EXPECT_EQ(output.find("[message]"), std::string::npos) << output;
    EXPECT_EQ(Md5Hex(Read(Game() / "big.pak")), Md5Hex(big_));
    EXPECT_EQ(Read(Game() / "game.exe"), "game");
    EXPECT_FALSE(fs::exists(Temporary()));
  }

  TempFolder temp_{"folder-lock"};
  FaultServer server_;
  std::string big_;
};

// Twenty second runs one after another while the first is held in its
// download, and one more killed as soon as it started: none asks the
// server for anything, and the first installs exactly what was published.
TEST_P(FolderLock, ASecondRunLeavesAHeldFolderAlone) {
  const Console holder = StartHolder();
  const std::size_t requestsBefore = server_.Requests().size();
  for (int round = 0; round < 20; ++round) ExpectRefused(Start("second.log"));
  const Console killed = Start("killed.log");
  kill(killed.pid, SIGKILL);
  EXPECT_EQ(WaitOrKill(killed.pid, 10s), -1);
  EXPECT_TRUE(Running(holder.pid)) << "the holder ended before the second runs were tried: too slow a machine?";
  EXPECT_EQ(server_.Requests().size(), requestsBefore);
  ExpectInstalled(holder);
}

// A holder killed in its download leaves the lock file, but not the hold:
// the next run takes the folder and goes on.
TEST_P(FolderLock, AKilledHolderNeverBlocksTheNextStart) {
  const Console holder = StartHolder();
  kill(holder.pid, SIGKILL);
  EXPECT_EQ(WaitOrKill(holder.pid, 10s), -1);
  EXPECT_TRUE(fs::exists(Game() / kGameFolderLockName));
  ExpectInstalled(Start("next.log"));
}

INSTANTIATE_TEST_SUITE_P(UnpackThreads, FolderLock, ::testing::Values(1u, 0u),
                         [](const auto& threads) { return threads.param == 1 ? std::string("OneThread") : std::string("Pool"); });

}  // namespace
