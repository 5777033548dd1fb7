// The publish command as an operator runs it: what it prints, and where.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(PublishCommand, QuietPrintsNothingButErrors) {
  TempFolder temp("publish-command");
  WriteGameFolder(temp / "game", {{"a.txt", "hello\n"}});
  const std::string publish = std::string("'") + LAUNCHER_PUBLISH_TOOL + "' ";
  const std::string folders = " '" + (temp / "game").string() + "' '" + (temp / "server").string() + "'";
  struct Case {
    const char* what;
    std::string command;
    int exitCode;
    std::string stdoutStart, stderrStart;  // empty: nothing at all
  } cases[] = {
      {"default", publish + "--timestamp 10" + folders, 0, "published 1 files, timestamp 10: 1 compressed", "publish: "},
      {"quiet", publish + "--quiet --timestamp 11" + folders, 0, "", ""},
      {"quiet failure", publish + "--quiet --timestamp 11" + folders, 1, "",
       "publish: the timestamp 11 is not greater than the previous manifest's 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = (temp / "stdout").string(), err = (temp / "stderr").string();
    EXPECT_EQ(RunShell("{ " + c.command + " >'" + out + "' 2>'" + err + "'; }").exitCode, c.exitCode);
    const std::string printed = ReadFileBytes(out), complained = ReadFileBytes(err);
    EXPECT_EQ(printed.substr(0, c.stdoutStart.size()), c.stdoutStart) << printed;
    EXPECT_EQ(printed.empty(), c.stdoutStart.empty()) << printed;
    EXPECT_EQ(complained.substr(0, c.stderrStart.size()), c.stderrStart) << complained;
    EXPECT_EQ(complained.empty(), c.stderrStart.empty()) << complained;
  }
}

// A path long enough to cost launchers requests: the publish succeeds, and
// says so on standard error, quiet or not.
TEST(PublishCommand, LongPathsWarnAndStillPublish) {
  TempFolder temp("publish-command");
  const std::string folder(250, 'f'), name(250, 'n');
  const std::string longPath = folder + "/" + folder + "/" + name;  // 752 bytes
  WriteGameFolder(temp / "game", {{"a.txt", "hello\n"}, {longPath, "far down\n"}});
  const std::string publish = std::string("'") + LAUNCHER_PUBLISH_TOOL + "' ";
  const std::string folders = " '" + (temp / "game").string() + "' '" + (temp / "server").string() + "'";
  const std::string warning = "publish: warning: 1 path is longer than 600 bytes, the longest 752 bytes (\"" +
                              longPath + "\"): launchers fetch fewer such files in one request";
  struct Case {
    const char* what;
    std::string options;
    std::string stdoutStart;
  } cases[] = {
      {"default", "--timestamp 10", "published 2 files, timestamp 10: 2 compressed"},
      {"quiet", "--quiet --timestamp 11", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = (temp / "stdout").string(), err = (temp / "stderr").string();
    EXPECT_EQ(RunShell("{ " + publish + c.options + folders + " >'" + out + "' 2>'" + err + "'; }").exitCode, 0);
    const std::string printed = ReadFileBytes(out), complained = ReadFileBytes(err);
    EXPECT_EQ(printed.substr(0, c.stdoutStart.size()), c.stdoutStart) << printed;
    EXPECT_EQ(printed.empty(), c.stdoutStart.empty()) << printed;
    // Among the progress lines, or the only line of a quiet publish.
    const std::size_t at = complained.find(warning);
    EXPECT_NE(at, std::string::npos) << complained;
    EXPECT_TRUE(at == 0 || complained[at - 1] == '\n') << complained;
    if (c.stdoutStart.empty()) {
      EXPECT_EQ(complained.find('\n'), complained.size() - 1) << complained;
    }
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(temp / "server" / (longPath + ".bz2")));
}

}  // namespace
