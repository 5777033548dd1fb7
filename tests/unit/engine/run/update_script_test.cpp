/*
 * Compares the Windows batch text line by line, and runs the shell script for real in a temporary
 * folder. A test first writes the old and new programs, then RunScript forks a short-lived process
 * to play the launcher, puts its process id into the script and waits for the shell to end. The
 * new program may still be starting at that point, so the tests wait for its started.txt before
 * they look at the files left behind.
 */
#include "Units/DownloaderThread/run/update_script.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;

// With true as the last argument the new program lies beside the old one as "launcher.exe.new",
// and has to be renamed after the delete has freed the name.
TEST(UpdateBatchText, EightLinesWithRename) {
  EXPECT_EQ(UpdateBatchText(4242, "launcher.exe", "launcher.exe", true),
            "@echo off\r\n"
            "chcp 65001\r\n"
            "taskkill /PID 4242\r\n"
            "ping 127.0.0.1 -n 3 > nul\r\n"
            "del \"launcher.exe\"\r\n"
            "ren \"launcher.exe.new\" \"launcher.exe\"\r\n"
            "start \"\" \"launcher.exe\"\r\n"
            "del update.bat\r\n");
}

// With false there is no ren line, as the new program already has its own name. Code page 65001 is
// UTF-8, so the two bytes of the accented letter are read as one character.
TEST(UpdateBatchText, SevenLinesForARenamedLauncherInUtf8) {
  EXPECT_EQ(UpdateBatchText(7, "old.exe", "Mirra \xc3\xa9.exe", false),
            "@echo off\r\n"
            "chcp 65001\r\n"
            "taskkill /PID 7\r\n"
            "ping 127.0.0.1 -n 3 > nul\r\n"
            "del \"old.exe\"\r\n"
            "start \"\" \"Mirra \xc3\xa9.exe\"\r\n"
            "del update.bat\r\n");
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks every 50 ms for about 5 seconds at most. The last look decides, so a file that appears
// during the final sleep still counts.
bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 100 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

// Runs the script for real: it waits for a process to end, swaps the files,
// starts the new program and removes itself. Hostile names stay names.
class UpdateShellScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart, and the removal clears what an
    // earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("selfupdate_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A program that records that it started, in the folder it runs in.
  void WriteNewProgram(const fs::path& path) {
    // The path is relative, so started.txt shows the folder the program was started in: the tests
    // look for it in dir_ even when the program itself is in sub.
    std::ofstream(path) << "#!/bin/sh\necho started > started.txt\n";
  }

  void RunScript(const std::string& script) {
    std::ofstream(dir_ / "update.sh") << script;
    // The launcher's stand-in: a process that ends shortly after.
    const pid_t launcher = fork();
    // The child leaves with _exit, so it neither runs the test program's exit handlers nor flushes
    // output buffers copied from the parent.
    if (launcher == 0) {
      usleep(200000);
      _exit(0);
    }
    // The id is known only after the fork, so the number the test passed, 1, is replaced here and
    // the script is written again.
    const std::string withPid = std::regex_replace(script, std::regex("pid=[0-9]+"), "pid=" + std::to_string(launcher));
    std::ofstream(dir_ / "update.sh", std::ios::trunc) << withPid;
    const pid_t shell = fork();
    if (shell == 0) {
      // Only the child changes folder. If this or execl fails, the code 127 makes the check of the
      // exit status below fail.
      if (chdir(dir_.c_str()) != 0) _exit(127);
      execl("/bin/sh", "sh", (dir_ / "update.sh").c_str(), nullptr);
      _exit(127);
    }
    // The launcher is the test's child: reap it so that it really ends.
    waitpid(launcher, nullptr, 0);
    int status = 0;
    waitpid(shell, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  fs::path dir_;
};

TEST_F(UpdateShellScriptTest, ReplacesStartsAndRemovesItself) {
  std::ofstream(dir_ / "launcher") << "old";
  WriteNewProgram(dir_ / "launcher.new");
  RunScript(UpdateShellScript(1, "launcher", "launcher", true));
  ASSERT_TRUE(WaitForFile(dir_ / "started.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "launcher.new"));
  EXPECT_NE(ReadFile(dir_ / "launcher"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "update.sh"));
}

TEST_F(UpdateShellScriptTest, RenamedLauncherWithHostileNames) {
  const std::string oldName = "old $(touch pwned1) `touch pwned2`'; touch pwned3;'";
  // The name has a backslash while the file is made inside the folder sub, so the script has to
  // start it by the path with a slash.
  const std::string newName = "sub\\new 'x' $(touch pwned4).sh";
  std::ofstream(dir_ / oldName) << "old";
  fs::create_directories(dir_ / "sub");
  WriteNewProgram(dir_ / "sub" / "new 'x' $(touch pwned4).sh");
  RunScript(UpdateShellScript(1, oldName, newName, false));
  ASSERT_TRUE(WaitForFile(dir_ / "started.txt"));
  EXPECT_FALSE(fs::exists(dir_ / oldName)) << "the old executable is deleted";
  // Each touch in the two names would leave its file here if the shell ran that part of the name.
  for (const char* trap : {"pwned1", "pwned2", "pwned3", "pwned4"}) EXPECT_FALSE(fs::exists(dir_ / trap)) << trap;
  EXPECT_FALSE(fs::exists(dir_ / "update.sh"));
}

}  // namespace
