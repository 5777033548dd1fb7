// Starting programs on Windows: arguments reach the started program as they
// were given (quotes, spaces, backslashes, any script), with the
// environment the launcher set; the current folder keeps its Unicode.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/strings.h"

namespace {

constexpr char16_t kReportVariable[] = u"LAUNCHER_TEST_REPORT";

// Not a test of its own: the program the tests below start (this very test
// program), which writes what it was given into the report file.
TEST(StartedProgram, WritesWhatItWasGiven) {
  const wchar_t* report = _wgetenv(L"LAUNCHER_TEST_REPORT");
  if (!report) GTEST_SKIP() << "only as a started program";
  std::string text;
  for (const std::string& argument : ProgramArguments(0, nullptr))
    if (argument.rfind("--gtest_", 0) != 0) text += "[" + argument + "]\n";
  const wchar_t* variable = _wgetenv(L"__wispUpdater__");
  text += "env=" + (variable ? Utf16ToUtf8(std::u16string(variable, variable + wcslen(variable))) : "none") + "\n";
  // Beside the report, written first: the tests wait for the report.
  std::ofstream(std::filesystem::path(report).concat(L".folder"), std::ios::binary) << Utf16ToUtf8(CurrentFolder());
  std::ofstream(std::filesystem::path(report), std::ios::binary) << text;
}

class WindowsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("process_test_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    SetEnvironmentVariable(kReportVariable, u"");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(WindowsProcessTest, ArgumentsAndEnvironmentReachTheStartedProgram) {
  const std::filesystem::path report = dir_ / "report.txt";
  SetEnvironmentVariable(kReportVariable, FromNativePath(report.string()));
  SetEnvironmentVariable(u"__wispUpdater__", u"1");
  const std::vector<std::u16string> arguments = {
      u"--gtest_filter=StartedProgram.*", u"plain", u"two words", u"", u"quote \"inside\"", u"ends with \\",
      u"C:\\path with space\\", u"имя 名前"};
  ASSERT_GT(StartProcess(ExecutablePath(), arguments), 0);
  for (int i = 0; i < 300 && !std::filesystem::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the write's end
  std::ifstream in(report, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "[plain]\n[two words]\n[]\n[quote \"inside\"]\n[ends with \\]\n[C:\\path with space\\]\n"
            "[\xd0\xb8\xd0\xbc\xd1\x8f \xe5\x90\x8d\xe5\x89\x8d]\nenv=1\n");
}

// The self-update's cmd starts in the script's folder: names cmd would read
// as syntax, and non-ASCII ones, reach the program intact; a missing folder
// fails the start.
TEST_F(WindowsProcessTest, ADetachedProgramStartsInTheFolderGiven) {
  const std::filesystem::path report = dir_ / "report.txt";
  SetEnvironmentVariable(kReportVariable, FromNativePath(report.string()));
  const std::u16string base = FromNativePath(dir_.string());
  struct Case {
    const char16_t* folder;
    bool starts;
  } cases[] = {
      {u"Tom & Jerry", true},
      {u"Program Files (x86)", true},
      {u"a^b a%OS%b a!OS!b ;,='", true},
      {u"Игра 名前", true},
      {u"missing", false},
  };
  for (const Case& c : cases) {
    const std::u16string folder = base + u"\\" + c.folder;
    if (c.starts) {
      ASSERT_EQ(ForceDirectories(folder), 0);
    }
    std::filesystem::remove(report);
    const int pid = StartDetachedProcess(ExecutablePath(), {u"--gtest_filter=StartedProgram.*"}, folder);
    if (!c.starts) {
      EXPECT_EQ(pid, -1);
      EXPECT_EQ(errno, ERROR_DIRECTORY) << errno;
      continue;
    }
    ASSERT_GT(pid, 0) << Utf16ToUtf8(c.folder);
    // Waited for: a folder a process runs in cannot be removed.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process) {
      WaitForSingleObject(process, 30000);
      CloseHandle(process);
    }
    for (int i = 0; i < 300 && !std::filesystem::exists(report); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(std::filesystem::path(report).concat(L".folder"), std::ios::binary);
    const std::string printed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(printed, Utf16ToUtf8(folder));
  }
}

TEST_F(WindowsProcessTest, TheCurrentFolderKeepsItsUnicode) {
  const std::u16string previous = CurrentFolder();
  const std::u16string folder = FromNativePath(dir_.string()) + u"\\Ünï 名前";
  ASSERT_EQ(ForceDirectories(folder), 0);
  ASSERT_EQ(EnterFolder(folder), 0);
  EXPECT_EQ(CurrentFolder(), folder);
  EXPECT_NE(EnterFolder(folder + u"\\missing"), 0);
  ASSERT_EQ(EnterFolder(previous), 0);
}

TEST(WindowsCommandProcessor, IsTheSystemsOwn) {
  const std::u16string cmd = SystemCommandProcessor();
  EXPECT_TRUE(cmd.ends_with(u"\\cmd.exe")) << Utf16ToUtf8(cmd);
  EXPECT_TRUE(FileExists(cmd)) << Utf16ToUtf8(cmd);
}

}  // namespace
