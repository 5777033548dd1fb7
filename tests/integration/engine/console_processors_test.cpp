// The console front-end given two processors of many (as under taskset): it
// sizes its threads by the processors it may use, and its memory stays
// within its bound, while the outcome is the one of every other count.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/processors.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/temp_folder.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the shadow memory is not the launcher's
#else
constexpr bool kSanitized = false;
#endif

struct Observed {
  int exitCode = -1;
  unsigned peakThreads = 0;
  long peakKib = 0;  // the largest resident set (VmHWM) seen
};

// The first `count` processors of the test's own mask.
cpu_set_t FirstProcessors(unsigned count) {
  cpu_set_t all, some;
  CPU_ZERO(&all);
  CPU_ZERO(&some);
  sched_getaffinity(0, sizeof all, &all);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(count); ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  return some;
}

// VmHWM of /proc/PID/status, in KiB; 0 once the process is gone. The
// process's own: the rusage of a forked child would count the test's pages
// it held before exec.
long HighWaterKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

// Runs the console on `processors`, counting its threads and reading its
// peak memory every 2 ms until it ends (at most 120 s); its output goes to
// `log`.
Observed RunPinned(const cpu_set_t& processors, std::vector<std::string> arguments, const fs::path& log) {
  arguments.insert(arguments.begin(), LAUNCHER_CONSOLE);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    if (sched_setaffinity(0, sizeof processors, &processors) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Observed seen;
  if (pid < 0) return seen;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
  const fs::path console = fs::canonical(LAUNCHER_CONSOLE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // Until exec the child is a copy of the test, its memory the test's.
    std::error_code error;
    const bool started = fs::read_symlink(exe, error) == console;
    // Read before the exit is looked for: a process that has ended is a
    // zombie, whose status shows no memory.
    if (started) seen.peakKib = std::max(seen.peakKib, HighWaterKib(pid));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      seen.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return seen;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      StopChild(pid);
      return seen;
    }
    unsigned threads = 0;
    for (fs::directory_iterator it(tasks, error), end; started && !error && it != end; it.increment(error))
      ++threads;
    seen.peakThreads = std::max(seen.peakThreads, threads);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs the console pinned to `cpus` with the pool and with one unpacking
// thread, each into a game folder of its own holding `before` first, and
// checks that each run brings `expected` byte for byte; what each cost.
struct PinnedRun {
  const char* way;
  Observed seen;
};
std::vector<PinnedRun> InstallBothWays(const TempFolder& temp, const cpu_set_t& cpus, const std::string& address,
                                       const std::vector<GameFile>& expected, const std::vector<GameFile>& before = {}) {
  const struct {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {{"the pool", {}}, {"one thread", {"--unpack-threads", "1"}}};
  std::vector<PinnedRun> runs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path game = temp / c.what;
    fs::create_directories(game);
    WriteGameFolder(game, before);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(address);
    arguments.push_back(game.string());
    const Observed seen = RunPinned(cpus, arguments, temp / "console.log");
    const std::string output = ReadFileBytes(temp / "console.log");
    EXPECT_EQ(seen.exitCode, 0) << output;
    EXPECT_NE(output.find("You may start the game"), std::string::npos) << output;
    for (const GameFile& f : expected) EXPECT_EQ(Md5Hex(ReadFileBytes(game / f.path)), Md5Hex(f.content)) << f.path;
    runs.push_back({c.what, seen});
  }
  return runs;
}

TEST(ConsoleProcessors, TwoProcessorsOfManyBoundItsThreadsAndMemory) {
  if (UsableProcessorCount() < 3) GTEST_SKIP() << "fewer than 3 processors to give it 2 of";
  TempFolder temp("processors");
  // 32 MiB of blocks keeps every block decoder busy; the small files keep
  // every worker busy, and files of several blocks in one batch put every
  // worker on the block path at once.
  std::vector<GameFile> files{{"big.pak", GeneratedContent(32 << 20, 35)}, {"game.exe", GeneratedContent(4096, 1)}};
  for (int i = 0; i < 4; ++i)
    files.push_back({"blocks/b" + std::to_string(i), GeneratedContent(4 << 20, 50 + static_cast<uint32_t>(i))});
  for (int i = 0; i < 40; ++i)
    files.push_back({"data/f" + std::to_string(i), GeneratedContent(2000 + 3000 * static_cast<std::size_t>(i),
                                                                    static_cast<uint32_t>(i))});
  WriteGameFolder(temp / "source", files);
  PublishGameFolder(temp / "source", temp / "server");
  PhpServer php(temp / "server");

  for (const PinnedRun& run : InstallBothWays(temp, FirstProcessors(2), php.BaseUrl(), files)) {
    SCOPED_TRACE(run.way);
    // Two workers (a decoder and a writer each) and two block decoders, the
    // main thread and the run's, and a few of libcurl's and the check's
    // (9 seen; 48 when every pool took all of the machine's processors).
    EXPECT_LE(run.seen.peakThreads, 3u * 2u + 6u);
    if (!kSanitized) {
      EXPECT_LE(run.seen.peakKib, 64 * 1024);
    }
  }
}

// Four processors of many: a batch of several-MB files that do not compress
// puts every worker on the block path at once, each with blocks of about
// 0.9 MB, and the resync keeps the bytes of the object being received; all
// of it within the bound (78 MiB when neither was counted).
TEST(ConsoleProcessors, FourProcessorsOfManyUnpackIncompressibleFilesWithinTheMemoryBound) {
  if (UsableProcessorCount() < 5) GTEST_SKIP() << "fewer than 5 processors to give it 4 of";
  TempFolder temp("processors-random");
  std::mt19937 random(11);
  std::vector<GameFile> files{{"game.exe", GeneratedContent(4096, 1)}};
  for (int i = 0; i < 20; ++i) {
    std::string bytes((3 << 20) + (i % 7) * (1 << 20), '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    files.push_back({"random/r" + std::to_string(i), std::move(bytes)});
  }
  WriteGameFolder(temp / "source", files);
  PublishGameFolder(temp / "source", temp / "server");
  PhpServer php(temp / "server");

  for (const PinnedRun& run : InstallBothWays(temp, FirstProcessors(4), php.BaseUrl(), files)) {
    SCOPED_TRACE(run.way);
    if (!kSanitized) {
      EXPECT_LE(run.seen.peakKib, 64 * 1024);
    }
  }
}

// Four processors of many: a file made from its patches holds one segment's
// window of the local copy and its output at a time, within the bound
// (84 MiB when a segment was 16 MiB of output against a 32 MiB window).
TEST(ConsoleProcessors, FourProcessorsOfManyPatchWithinTheMemoryBound) {
  if (UsableProcessorCount() < 5) GTEST_SKIP() << "fewer than 5 processors to give it 4 of";
  TempFolder temp("processors-patch");
  const std::string old = GeneratedContent(40 << 20, 7);
  std::string next = old;
  next.replace(20 << 20, 1 << 20, GeneratedContent(1 << 20, 8));
  WriteGameFolder(temp / "source", {{"big.pak", old}, {"game.exe", GeneratedContent(4096, 1)}});
  PublishGameFolder(temp / "source", temp / "server");
  WriteGameFolder(temp / "source", {{"big.pak", next}});
  PublishGameFolder(temp / "source", temp / "server");
  // Without its whole object the file can only come from its patches.
  fs::remove(temp / "server" / "big.pak.bz2");
  PhpServer php(temp / "server");

  const std::vector<GameFile> before = {{"big.pak", old}, {"game.exe", GeneratedContent(4096, 1)}};
  for (const PinnedRun& run : InstallBothWays(temp, FirstProcessors(4), php.BaseUrl(), {{"big.pak", next}}, before)) {
    SCOPED_TRACE(run.way);
    if (!kSanitized) {
      EXPECT_LE(run.seen.peakKib, 64 * 1024);
    }
  }
}

}  // namespace
