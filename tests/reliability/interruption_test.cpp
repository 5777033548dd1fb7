// The console front-end killed (SIGKILL) at random moments of an update, then
// run again to the end: the folder must always come out exactly as
// published, with nothing left but published files and their temporaries.
//
// Each round updates the folder between two published versions (a full
// check, so going back to the older one is an update too). The number of
// rounds is LAUNCHER_INTERRUPTIONS: 8 unless set, the test command's run;
// docs/reliability.md gives the long campaign's command. The kills are
// spread over the whole update: its time is cut into as many equal
// stretches as there are rounds, and each round kills at a random moment of
// its own stretch, so that a short run still kills early, midway and late.
// The seed is printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/folder_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kConsole = LAUNCHER_CONSOLE;

std::string Md5Hex(const std::string& bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return DigestToHex(md5.Final());
}

std::string RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Two versions of one game: a large file fetched on its own, many small ones
// in batches; the second changes about half of them and adds one.
std::vector<GameFile> Version(int version) {
  std::vector<GameFile> files;
  files.push_back({"maps/world.pak", RandomBytes(10 * 1048576 + 300000, static_cast<uint32_t>(version))});
  for (int i = 0; i < 60; ++i) {
    const bool changes = i % 2 == 0;
    const uint32_t seed = static_cast<uint32_t>(i * 7 + (changes ? version : 0));
    files.push_back({"data/set " + std::to_string(i % 6) + "/f" + std::to_string(i) + ".dat",
                     GeneratedContent(2000 + 3001 * static_cast<std::size_t>(i), seed)});
  }
  if (version == 2) files.push_back({"data/new in two.txt", "only in the second version"});
  return files;
}

// Starts the console front-end on `folder`, its output thrown away.
pid_t StartConsole(const std::string& address, const fs::path& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string folderText = folder.string();
    execl(kConsole.c_str(), kConsole.c_str(), "--full-check", address.c_str(), folderText.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// path (with '/') -> MD5 of what the server publishes for it.
using Expected = std::map<std::string, std::string>;

Expected ExpectedOf(const PublishSummary& published) {
  Expected expected;
  for (const auto& e : published.entries) {
    std::string path = e.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    expected[path] = e.hash;
  }
  return expected;
}

TEST(Interruption, KilledConsoleAlwaysConvergesOnTheNextRun) {
  const char* count = std::getenv("LAUNCHER_INTERRUPTIONS");
  const int rounds = count ? std::atoi(count) : 8;
  ASSERT_GT(rounds, 0);
  const uint32_t seed = static_cast<uint32_t>(std::random_device{}());
  std::printf("interruption seed %u, %d rounds\n", seed, rounds);
  std::mt19937 random(seed);

  TempFolder temp("interruption");
  Expected expected[2], published;
  std::vector<std::unique_ptr<PhpServer>> servers;
  for (int v = 0; v < 2; ++v) {
    const fs::path source = temp / ("source" + std::to_string(v + 1)), server = temp / ("server" + std::to_string(v + 1));
    WriteGameFolder(source, Version(v + 1));
    expected[v] = ExpectedOf(PublishGameFolder(source, server));
    published.insert(expected[v].begin(), expected[v].end());
    servers.push_back(std::make_unique<PhpServer>(server));
  }
  const fs::path game = temp / "game";
  fs::create_directories(game);

  // The folder at the first version, then one update to the second timed
  // undisturbed: the window in which the kills fall.
  ASSERT_EQ(WaitOrKill(StartConsole(servers[0]->BaseUrl(), game), std::chrono::seconds(300)), 0);
  const auto start = Clock::now();
  ASSERT_EQ(WaitOrKill(StartConsole(servers[1]->BaseUrl(), game), std::chrono::seconds(300)), 0);
  const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("an update between the versions takes %lld ms\n", static_cast<long long>(window.count()));

  int killedMidRun = 0, leftTemporaries = 0, resumedRounds = 0;
  for (int round = 0; round < rounds; ++round) {
    const int target = round % 2;  // away from the version the folder holds
    const long long from = window.count() * round / rounds, to = window.count() * (round + 1) / rounds;
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<long long>(from, to)(random));
    const pid_t victim = StartConsole(servers[target]->BaseUrl(), game);
    std::this_thread::sleep_for(delay);
    int status = 0;
    if (waitpid(victim, &status, WNOHANG) == 0) {
      kill(victim, SIGKILL);
      waitpid(victim, &status, 0);
      ++killedMidRun;
    }
    for (const auto& entry : fs::recursive_directory_iterator(game))
      if (IsTemporaryName(entry.path().filename().string())) ++leftTemporaries;

    const bool noteLeft = fs::exists(game / "maps" / ".world.pak\\resume");
    const std::size_t logBefore = servers[target]->Log().size();
    ASSERT_EQ(WaitOrKill(StartConsole(servers[target]->BaseUrl(), game), std::chrono::seconds(300)), 0)
        << "round " << round << ", killed after " << delay.count() << " ms";
    // A note of the large file's progress is taken up, never ignored.
    const bool asked = servers[target]->Log().find("range bytes=", logBefore) != std::string::npos;
    if (noteLeft) {
      EXPECT_TRUE(asked) << "round " << round << ": the next run started the large file over";
    }
    resumedRounds += asked ? 1 : 0;
    for (const auto& [path, hash] : expected[target])
      ASSERT_EQ(Md5Hex(ReadFileBytes(game / path)), hash) << path << " in round " << round;
    for (const auto& entry : fs::recursive_directory_iterator(game)) {
      if (!entry.is_regular_file()) continue;
      std::string path = entry.path().lexically_relative(game).string();
      if (path == "data.dat") continue;  // the launcher's own state
      if (path == kGameFolderLockName) continue;  // and its lock, which a kill leaves unheld
      // A temporary a kill left is removed by the next run that writes its file.
      EXPECT_TRUE(published.count(path)) << "left behind: " << entry.path() << " in round " << round;
    }
  }
  std::printf("interruptions: %d rounds, %d killed mid-update, %d temporaries seen after a kill, %d runs went on "
              "from a kept temporary, 0 files lost\n",
              rounds, killedMidRun, leftTemporaries, resumedRounds);
  // Every kill falling after its run had ended would have tested nothing.
  EXPECT_GT(killedMidRun, 0) << "no round was killed mid-update";
}

// A kill in the middle of the large file leaves its temporary with the note
// of how far it is good: the next run asks only for the rest (a Range
// request), brings the folder to the published version and leaves nothing.
// The kill comes once the note is there, each round a little later.
TEST(Interruption, TheNextRunGoesOnWhereAKilledDownloadStopped) {
  TempFolder temp("interruption-resume");
  const fs::path source = temp / "source", serverFolder = temp / "server", game = temp / "game";
  WriteGameFolder(source, Version(1));
  const Expected expected = ExpectedOf(PublishGameFolder(source, serverFolder));
  PhpServer server(serverFolder);
  const fs::path state = game / "maps" / ".world.pak\\resume", temporary = game / "maps" / ".world.pak\\part";
  int resumed = 0;
  for (int round = 0; round < 3; ++round) {
    // A kill that came after the file was whole left no note: again.
    bool left = false;
    for (int attempt = 0; attempt < 20 && !left; ++attempt) {
      fs::remove_all(game);
      fs::create_directories(game);
      const pid_t victim = StartConsole(server.BaseUrl(), game);
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (!fs::exists(state) && Clock::now() < deadline && waitpid(victim, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
      kill(victim, SIGKILL);
      waitpid(victim, nullptr, 0);
      left = fs::exists(state) && fs::exists(temporary);
    }
    ASSERT_TRUE(left) << "no kill fell inside the large file in round " << round;
    const std::size_t before = server.Log().size();
    ASSERT_EQ(WaitOrKill(StartConsole(server.BaseUrl(), game), std::chrono::seconds(300)), 0) << "round " << round;
    for (const auto& [path, hash] : expected) ASSERT_EQ(Md5Hex(ReadFileBytes(game / path)), hash) << path;
    for (const auto& entry : fs::recursive_directory_iterator(game))
      EXPECT_FALSE(IsTemporaryName(entry.path().filename().string())) << entry.path() << " in round " << round;
    const std::string log = server.Log().substr(before);
    if (log.find("world.pak.bz2 range bytes=") != std::string::npos) ++resumed;
    EXPECT_NE(log.find("world.pak.bz2 range bytes="), std::string::npos) << "round " << round << ":\n" << log;
  }
  std::printf("killed inside the large file: 3 rounds, %d went on with a range request\n", resumed);
}

}  // namespace
