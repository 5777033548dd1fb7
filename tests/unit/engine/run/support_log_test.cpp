// The support log's file: bounded, rotated at each opening, never written
// through a link, whole lines from many threads at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "Units/DownloaderThread/run/support_log.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SupportLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/support-log-test-XXXXXX";
    folder = mkdtemp(pattern);
    systemFolder = FromNativePath(folder + "/");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string Current() const { return ReadAll(folder + "/launcher-log.txt"); }
  std::string Old() const { return ReadAll(folder + "/launcher-log.old.txt"); }

  std::string folder;
  std::u16string systemFolder;
};

TEST_F(SupportLogTest, LinesCarryTheTimeTheKindAndTheTextOnOneLine) {
  TSupportLog log;
  ASSERT_EQ(log.Open(systemFolder), 0);
  log.Write("answer", "GET http://127.0.0.1/files.xml (the update list): HTTP status 404");
  log.Write("box", "[error] Error: two\nlines\tand a tab");
  log.Close();
  log.Write("outcome", "after Close: not written");
  const std::regex line(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ answer: GET http://127.0.0.1/files.xml \\(the update list\\): HTTP "
      "status 404\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ box: \\[error\\] Error: two lines and a tab\n");
  EXPECT_TRUE(std::regex_match(Current(), line)) << Current();
}

TEST_F(SupportLogTest, EachOpeningKeepsThePreviousRunsFileAsTheOldOne) {
  for (const char* run : {"first run", "second run", "third run"}) {
    TSupportLog log;
    ASSERT_EQ(log.Open(systemFolder), 0);
    log.Write("start", run);
  }
  EXPECT_NE(Current().find("start: third run\n"), std::string::npos);
  EXPECT_EQ(Current().find("second"), std::string::npos);
  EXPECT_NE(Old().find("start: second run\n"), std::string::npos);
  EXPECT_EQ(Old().find("first"), std::string::npos) << "only one previous run is kept";
}

// Routine lines stop first, with their note, so that a cause, a box and
// the outcome still fit; past the whole bound nothing more is written.
TEST_F(SupportLogTest, KeepsTheFirstMebibyteAndSaysTheRestWasLeftOut) {
  TSupportLog log;
  ASSERT_EQ(log.Open(systemFolder), 0);
  const std::string text(1000, 'x');
  for (int i = 0; i < 2000; ++i) log.Write(i % 2 ? "answer" : "request", text);
  log.Write("outcome", "could not update files");
  std::string written = Current();
  const std::size_t routineEnd = written.find(TSupportLog::kRoutineFullNote);
  ASSERT_NE(routineEnd, std::string::npos);
  EXPECT_LE(routineEnd + TSupportLog::kRoutineFullNote.size(), TSupportLog::kRoutineBytes);
  EXPECT_GT(routineEnd, TSupportLog::kRoutineBytes - 1100) << "routine lines fill their part";
  EXPECT_TRUE(written.ends_with("Z outcome: could not update files\n")) << written.substr(written.size() - 100);

  for (int i = 0; i < 200; ++i) log.Write("cause", text);
  log.Write("retry", "a routine line after the note");
  log.Write("outcome", "after the bound");
  written = Current();
  EXPECT_LE(written.size(), TSupportLog::kMaxBytes);
  EXPECT_GT(written.size(), TSupportLog::kMaxBytes - 1100) << "the log is filled up to its bound";
  EXPECT_TRUE(written.ends_with("\n" + std::string(TSupportLog::kFullNote))) << written.substr(written.size() - 100);
  EXPECT_EQ(written.find("after the bound"), std::string::npos);
  EXPECT_EQ(written.find("a routine line"), std::string::npos);

  // An overlong line is cut, not split.
  ASSERT_EQ(log.Open(systemFolder), 0);
  log.Write("cause", std::string(10000, 'y'));
  const std::string cut = Current();
  EXPECT_LT(cut.size(), TSupportLog::kMaxLineBytes + 64);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 1);
}

// A link planted at the log's name (to a file the player owns) is moved
// aside with the previous run's file, never written through; what it points
// to stays as it was.
TEST_F(SupportLogTest, ALinkAtItsNameIsNeverFollowed) {
  const std::string victim = folder + "/victim.txt";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/launcher-log.txt").c_str()), 0);
  {
    TSupportLog log;
    ASSERT_EQ(log.Open(systemFolder), 0);
    log.Write("start", "a run");
  }
  EXPECT_EQ(ReadAll(victim), "precious");
  struct stat status {};
  ASSERT_EQ(lstat((folder + "/launcher-log.txt").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_NE(Current().find("start: a run"), std::string::npos);

  // The file itself never opens what stands at its name.
  std::filesystem::remove(folder + "/launcher-log.txt");
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/launcher-log.txt").c_str()), 0);
  TFileHandle planted = TFileHandle::CreateNew(FromNativePath(folder + "/launcher-log.txt"));
  EXPECT_FALSE(planted.IsOpen());
  EXPECT_EQ(planted.Error(), EEXIST);

  // A folder at the name cannot be moved over the old file: nothing is written.
  std::filesystem::remove(folder + "/launcher-log.txt");
  std::filesystem::remove(folder + "/launcher-log.old.txt");
  std::filesystem::create_directory(folder + "/launcher-log.txt");
  std::filesystem::create_directory(folder + "/launcher-log.old.txt");
  std::ofstream(folder + "/launcher-log.old.txt/keep") << "x";
  TSupportLog refused;
  EXPECT_NE(refused.Open(systemFolder), 0);
  EXPECT_FALSE(refused.IsOpen());
  refused.Write("start", "nothing");
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/launcher-log.txt"));
  EXPECT_EQ(ReadAll(victim), "precious");
}

TEST_F(SupportLogTest, LinesFromManyThreadsStayWhole) {
  TSupportLog log;
  ASSERT_EQ(log.Open(systemFolder), 0);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      const std::string text = "thread " + std::to_string(t) + " " + std::string(200 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.Write("answer", text);
    });
  for (std::thread& thread : threads) thread.join();
  std::istringstream lines(Current());
  std::vector<int> counts(kThreads, 0);
  const std::regex whole("\\S+ answer: thread (\\d) ([a-h]+)");
  int total = 0;
  for (std::string line; std::getline(lines, line); ++total) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line.substr(0, 120);
    const int t = std::stoi(match[1]);
    EXPECT_EQ(match[2].length(), 200 + t * 37);
    EXPECT_EQ(match[2].str().find_first_not_of(static_cast<char>('a' + t)), std::string::npos);
    ++counts[t];
  }
  EXPECT_EQ(total, kThreads * kLines);
  for (int count : counts) EXPECT_EQ(count, kLines);
}

}  // namespace
