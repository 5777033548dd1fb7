// The console front-end on a terminal facing a hostile server: escape
// sequences in paths and error pages are printed escaped, never raw.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// An OSC sequence: on a terminal that obeys it, the text after "0;" becomes the window title, and
// BEL (\x07) ends it.
const std::string kRetitle = "\x1B]0;owned\x07";
// Two CSI sequences: "2J" erases the screen and "H" moves the cursor to the top left.
const std::string kClear = "\x1B[2J\x1B[H";

// Looks at single bytes, so \x9B catches both a bare C1 CSI and the second byte of its UTF-8 form,
// C2 9B. A harmless character whose encoding holds that byte, such as U+00DB (C3 9B), would count
// too, so the checked output must not contain one.
bool HasRawControls(const std::string& output) {
  for (char c : output)
    if (c == '\x1B' || c == '\x07' || c == '\x9B') return true;
  return false;
}

TEST(ConsoleTerminal, PathsAndErrorPagesArePrintedEscaped) {
  TempFolder temp("console-terminal");
  // C0 controls cannot stand in a listed name (Windows holds none); the C1
  // control CSI can, and starts a sequence on terminals that take it.
  const std::string path = "maps\\\xC2\x9B" "2J\xC2\x9B" "Ha.txt";
  const std::string manifest = "<files><h timestamp=\"1\"/><critical path=\"" + path +
                               "\" hash=\"00112233445566778899aabbccddeeff\" size=\"10\"/></files>";
  FaultServer server;
  server.On("GET", "/files.xml", FaultResponse::Bytes(manifest));
  // The page arrives where a bzip2 stream is expected. Its first bytes are not bzip2's signature,
  // hence the -5 (BZ_DATA_ERROR_MAGIC) looked for below.
  server.On("POST", "/download.php", FaultResponse::Bytes("<html>" + kRetitle + kClear + "error page</html>"));
  // This local copy is for the second command, which reads the list from the folder and is given
  // no address.
  WriteGameFolder(temp.Path(), {{"files.xml", manifest}});

  const std::string console = std::string("'").append(LAUNCHER_CONSOLE).append("'");
  // Standard error is merged in, so the raw-byte check covers both streams. A hang ends as
  // timeout's exit code 124, which fails the exit code check.
  const ShellResult run = RunShell("cd '" + temp.Path().string() + "' && timeout 60 " + console + " " +
                                   server.BaseUrl() + " 2>&1");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(HasRawControls(run.output)) << run.output;
  EXPECT_NE(run.output.find("BZ_Error: -5"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("<html>\\x1B]0;owned\\x07\\x1B[2J\\x1B[Herror page</html>"), std::string::npos)
      << run.output;

  const ShellResult read = RunShell("cd '" + temp.Path().string() + "' && timeout 60 " + console +
                                    " --read-manifest files.xml 2>&1");
  EXPECT_EQ(read.exitCode, 0) << read.output;
  EXPECT_FALSE(HasRawControls(read.output)) << read.output;
  EXPECT_NE(read.output.find("maps\\\\u009B2J\\u009BHa.txt"), std::string::npos) << read.output;
}

// --read-manifest says why a run of the list would fail, with the run's
// exit code.
TEST(ConsoleReadManifest, SaysWhyARunWouldFail) {
  TempFolder temp("console-read");
  const std::string zero(32, '0');
  // The first case is the accepted one: two distinct paths, counted as 2. The others break one
  // rule each; NUL is a Windows device name even with an extension.
  struct Case {
    std::string entries;
    int exitCode;
    std::string said;
  } cases[] = {
      {"<critical path=\"a.txt\" hash=\"" + zero + "\" size=\"1\"/><critical path=\"A\\b.txt\" hash=\"" + zero +
           "\" size=\"1\"/>",
       0, "entries of mode 0: 2"},
      {"<critical path=\"data\\NUL.txt\" hash=\"" + zero + "\" size=\"1\"/>", 1,
       "a selected entry's path leaves the game folder or names what Windows cannot hold; a run would fail"},
      {"<critical path=\"Readme.txt\" hash=\"" + zero + "\" size=\"1\"/><critical path=\"README.TXT\" hash=\"" +
           zero + "\" size=\"1\"/>",
       1, "two selected entries name one file when case is ignored; a run would fail"},
  };
  const std::string console = "'" + std::string(LAUNCHER_CONSOLE) + "'";
  for (const Case& c : cases) {
    // Each case overwrites the same files.xml, so no entries carry over to the next.
    WriteGameFolder(temp.Path(), {{"files.xml", "<files><h timestamp=\"1\"/>" + c.entries + "</files>"}});
    const ShellResult read = RunShell("cd '" + temp.Path().string() + "' && timeout 60 " + console +
                                      " --read-manifest files.xml 2>&1");
    EXPECT_EQ(read.exitCode, c.exitCode) << c.entries << "\n" << read.output;
    EXPECT_NE(read.output.find(c.said), std::string::npos) << read.output;
  }
}

}  // namespace
