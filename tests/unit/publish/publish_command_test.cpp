// The publish command as an operator runs it: what it prints, and where.
#include <gtest/gtest.h>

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

}  // namespace
