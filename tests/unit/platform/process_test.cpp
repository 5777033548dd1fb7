/*
 * Starts real /bin/sh children through StartProcess and StartDetachedProcess and judges them by
 * what they write to a file in a temporary folder. One test has the shell look up its own open
 * descriptors, the other has it print its working folder. In both the child is waited for before
 * its file is read, so the output is complete. Folder names carry the process id, which keeps test
 * processes running at once apart.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/strings.h"

namespace {

// Descriptors the launcher holds without close-on-exec, as libraries leave
// them: a started program must see none of them, only its standard streams.
TEST(StartProcess, TheChildInheritsOnlyTheStandardStreams) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("process-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string listing = (folder / "open.txt").string();

  struct Case {
    const char* what;
    int fd;
    bool inherited;
  } cases[] = {
      {"standard output", 1, true},
      {"standard error", 2, true},
      {"the random source", 40, false},
      {"a /proc file", 41, false},
      {"a pipe end", 42, false},
  };
  // Opened without O_CLOEXEC, and dup2 leaves that flag off its copies too, so a plain fork and
  // exec would pass these on. The fixed numbers 40 to 42 let the script name them.
  const int urandom = open("/dev/urandom", O_RDONLY);
  const int proc = open("/proc/self/stat", O_RDONLY);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(dup2(urandom, 40), 40);
  ASSERT_EQ(dup2(proc, 41), 41);
  ASSERT_EQ(dup2(pipeEnds[0], 42), 42);

  // The loop becomes "for fd in 1 2 40 41 42"; $$ is the shell's own id, so a passing run writes
  // "1 2 ".
  std::string script = "for fd in";
  for (const Case& c : cases) script.append(" ").append(std::to_string(c.fd));
  script += "; do test -e /proc/$$/fd/$fd && printf '%s ' $fd; done > '" + listing + "'";
  const int pid = StartProcess(FromNativePath("/bin/sh"), {u"-c", Utf8ToUtf16(script)});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Only a normal exit is asked for, not code 0: the last test, for 42, fails when the descriptor
  // is absent, and that becomes the shell's exit code.
  ASSERT_TRUE(WIFEXITED(status));

  std::ifstream file(listing);
  const std::string open{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  for (const Case& c : cases)
    EXPECT_EQ(open.find(std::to_string(c.fd) + " ") != std::string::npos, c.inherited) << c.what << ": " << open;

  for (int fd : {urandom, proc, pipeEnds[0], pipeEnds[1], 40, 41, 42}) close(fd);
  std::filesystem::remove_all(folder);
}

// The self-update's script runs from its own folder, whatever the
// launcher's current one: names that a shell would read as syntax stay names,
// and a folder that is not there fails the start.
TEST(StartDetachedProcess, StartsInTheFolderGiven) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("process-folder-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(base);
  const std::filesystem::path report = base / "pwd.txt";
  struct Case {
    const char* what;
    std::string folder;  // relative to base; empty: none given
    bool starts;
  } cases[] = {
      {"no folder: the current one", "", true},
      {"plain", "plain", true},
      {"blanks and shell syntax", "Tom & Jerry $(x) 'q' (x86)", true},
      {"non-ASCII", "Игра 名前", true},
      {"missing", "missing", false},
  };
  for (const Case& c : cases) {
    // Without this, a child that wrote nothing could pass on the previous case's report.
    std::filesystem::remove(report);
    const std::filesystem::path folder = c.folder.empty() ? std::filesystem::current_path() : base / c.folder;
    if (c.starts && !c.folder.empty()) std::filesystem::create_directories(folder);
    const std::u16string given = c.folder.empty() ? u"" : FromNativePath(folder.string());
    const int pid = StartDetachedProcess(FromNativePath("/bin/sh"),
                                         {u"-c", Utf8ToUtf16("pwd -P > '" + report.string() + "'")}, given);
    if (!c.starts) {
      EXPECT_EQ(pid, -1) << c.what;
      // Keep calls that may set errno from coming between the start and this check.
      EXPECT_EQ(errno, ENOENT) << c.what;
      continue;
    }
    ASSERT_GT(pid, 0) << c.what;
    int status = 0;
    // The wait succeeds only for a direct child, so the id returned must be the shell's own,
    // detached or not.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream file(report);
    std::string printed;
    std::getline(file, printed);
    // pwd -P prints the path with links resolved, so the expected one is made canonical; the
    // temporary folder may itself lie behind a link.
    EXPECT_EQ(printed, std::filesystem::canonical(folder).string()) << c.what;
  }
  std::filesystem::remove_all(base);
}

}  // namespace
