#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Units/DownloaderThread/run/failure_log.h"

namespace {

// What may be secret in an address never reaches a cause line.
TEST(AddressForLog, LeavesOutCredentialsQueryAndFragment) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://updates.example.org/mirra/files.xml", "https://updates.example.org/mirra/files.xml"},
      {"https://player:secret@updates.example.org/files.xml", "https://updates.example.org/files.xml"},
      {"https://a@b:p@ss@updates.example.org/x", "https://updates.example.org/x"},
      {"https://updates.example.org/files.xml?token=secret#part", "https://updates.example.org/files.xml"},
      {"http://user@[::1]:8080/a.bz2", "http://[::1]:8080/a.bz2"},
      // An '@' after the host is part of the path, not credentials.
      {"http://127.0.0.1/maps/a@b.pak.bz2", "http://127.0.0.1/maps/a@b.pak.bz2"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressForLog(c.url), c.shown) << c.url;
}

// A server failing every request, from several threads at once: the log
// stays bounded, each line whole and bounded, and says how many it left out.
TEST(FailureLog, IsBoundedAndTakesLinesFromAnyThread) {
  TFailureLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) log.Add("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& thread : threads) thread.join();
  log.Add(std::string(5000, 'x'));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), TFailureLog::kMaxLines + 1);
  EXPECT_EQ(lines.back(), std::to_string(4 * 50 + 1 - TFailureLog::kMaxLines) + " more causes left out");
  for (const std::string& line : lines) EXPECT_LE(line.size(), TFailureLog::kMaxLineBytes);

  TFailureLog few;
  few.Add(std::string(5000, 'y'));
  EXPECT_EQ(few.Lines(), std::vector<std::string>{std::string(TFailureLog::kMaxLineBytes, 'y')});
}

}  // namespace
