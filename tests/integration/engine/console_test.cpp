// The console front-end as a user runs it, and self-update end to end: a copy
// of the console program stands in for the launcher in a game folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/minimal_pe.h"
#include "tests/support/php_server.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"
#include "tools/publish/publish_signing.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

namespace fs = std::filesystem;

using Finished = ShellResult;

// The `cd` comes first, so a relative `program` would be looked up from `folder`. Single quotes
// let spaces through, as in "part 0", but no path or argument may itself hold a single quote. A
// program that hangs is ended after 120 seconds with status 124, which no test here expects.
Finished RunProgram(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder) {
  std::string command = "cd '" + folder.string() + "' && timeout 120 '" + program.string() + "'";
  for (const auto& a : arguments) command += " '" + a + "'";
  return RunShell(command);
}

// Bounded waits for a file that another process creates or removes.
bool WaitFor(const fs::path& file, bool present = true) {
  // At most 200 waits of 50 ms, so about 10 seconds. A file already in the wanted state costs no
  // wait.
  for (int i = 0; i < 200 && fs::exists(file) != present; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Looks once more, so a change during the last wait still counts.
  return fs::exists(file) == present;
}

const fs::path kConsole = LAUNCHER_CONSOLE;

TEST(ConsoleFrontEnd, BringsAnEmptyFolderToThePublishedState) {
  TempFolder temp("console");
  std::vector<GameFile> files;
  for (int i = 0; i < 40; ++i)
    files.push_back({"data/part " + std::to_string(i % 5) + "/file" + std::to_string(i) + ".dat",
                     GeneratedContent(1000 + 997 * static_cast<std::size_t>(i), static_cast<uint32_t>(i))});
  files.push_back({"big/over ten mib.pak", GeneratedContent(12 * 1024 * 1024, 99)});
  files.push_back({"game.exe", GeneratedContent(4096, 7)});
  WriteGameFolder(temp / "source", files);
  PublishGameFolder(temp / "source", temp / "server");
  PhpServer php(temp / "server");
  fs::create_directories(temp / "game");

  const Finished first = RunProgram(kConsole, {php.BaseUrl(), (temp / "game").string()}, temp.Path());
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("You may start the game"), std::string::npos) << first.output;
  // The status line names files as the desktop does, with '/' between folders.
  EXPECT_NE(first.output.find("Downloading big/over ten mib.pak"), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find("big\\over"), std::string::npos) << first.output;
  for (const auto& f : files)
    EXPECT_EQ(Md5Hex(ReadFileBytes(temp / "game" / f.path)), Md5Hex(f.content)) << f.path;

  const Finished second = RunProgram(kConsole, {php.BaseUrl(), (temp / "game").string()}, temp.Path());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.output.find("All files are up to date"), std::string::npos) << second.output;
}

// A first install into a folder that does not exist yet makes it, parents
// and all; a folder that cannot be made is named with the system's reason.
TEST(ConsoleFrontEnd, AFirstInstallMakesAMissingGameFolder) {
  TempFolder temp("console");
  WriteGameFolder(temp / "source", {{"game.exe", "game"}, {"data/a.bin", GeneratedContent(3000, 1)}});
  PublishGameFolder(temp / "source", temp / "server");
  PhpServer php(temp / "server");
  const fs::path game = temp / "games" / "new game";
  const Finished installed = RunProgram(kConsole, {php.BaseUrl(), game.string()}, temp.Path());
  EXPECT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_EQ(ReadFileBytes(game / "data" / "a.bin"), GeneratedContent(3000, 1));

  WriteGameFolder(temp.Path(), {{"a file", "not a folder"}});
  const fs::path under = temp / "a file" / "game";
  const Finished refused = RunProgram(kConsole, {php.BaseUrl(), under.string()}, temp.Path());
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("cannot create " + under.string() + ": "), std::string::npos)
      << refused.output;
}

// An operator's signed publish, checked by a launcher stamped with the key.
TEST(ConsoleFrontEnd, SignedPublishIsCheckedWithTheKey) {
  TempFolder temp("signed");
  WriteGameFolder(temp / "source", {{"game.exe", GeneratedContent(5000, 3)}});
  // value() throws if no key was made, which fails the test here and not later with a misleading
  // message.
  const ManifestKey key = GenerateSigningKey(temp / "operator.key").value();
  const ManifestKey other = GenerateSigningKey(temp / "other.key").value();
  PublishOptions options;
  // Only operator.key signs the list. The other key is just as well formed but signs nothing, so
  // the two runs below differ in the key alone.
  options.signingKeys = {temp / "operator.key"};
  PublishGameFolder(temp / "source", temp / "server", options);
  PhpServer php(temp / "server");
  fs::create_directories(temp / "game");

  // The refused run must come first: the folder is still empty, so a missing game.exe shows that
  // nothing was installed. After the accepted run that check could not hold.
  const Finished refused =
      RunProgram(kConsole, {"--key", ManifestKeyText(other), php.BaseUrl(), (temp / "game").string()}, temp.Path());
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("The update list is not signed by the expected key."), std::string::npos);
  EXPECT_FALSE(fs::exists(temp / "game" / "game.exe"));

  const Finished accepted =
      RunProgram(kConsole, {"--key", ManifestKeyText(key), php.BaseUrl(), (temp / "game").string()}, temp.Path());
  EXPECT_EQ(accepted.exitCode, 0) << accepted.output;
  EXPECT_TRUE(fs::exists(temp / "game" / "game.exe"));
}

// Exit code 1 stands for an update that failed and 2 for a command line that is not understood.
TEST(ConsoleFrontEnd, FailureAndUsageExitCodes) {
  TempFolder temp("console");
  FaultServer server;
  // The entry's path, ..\x, climbs out of the game folder, which is enough to fail the run. No
  // object is served for it.
  server.On("GET", "/files.xml", FaultResponse::Bytes("<files><h timestamp=\"1\"/><critical path=\"..\\x\" "
                                                      "hash=\"00112233445566778899aabbccddeeff\"/></files>"));
  const Finished failed = RunProgram(kConsole, {server.BaseUrl()}, temp.Path());
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.output.find("Could not update files"), std::string::npos) << failed.output;
  EXPECT_EQ(RunProgram(kConsole, {"--bogus"}, temp.Path()).exitCode, 2);
  // The address lacks its closing slash. The message must name that, not a failed connection to
  // the port.
  const Finished badAddress = RunProgram(kConsole, {"http://127.0.0.1:1"}, temp.Path());
  EXPECT_EQ(badAddress.exitCode, 1);
  EXPECT_NE(badAddress.output.find("Address is not ending with \"/\"! (Did you use Skinwright?)"), std::string::npos);
}

// A game folder holding a copy of the console program as "launcher".
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "game");
    fs::copy_file(kConsole, temp_ / "game" / "launcher");
    current_ = ReadFileBytes(temp_ / "game" / "launcher");
  }
  // The new launcher: a program of this platform that records that it started.
  static std::string NewLauncher() { return ReadFileBytes(LAUNCHER_STARTED_PROBE); }
  std::string SelfElement(const std::string& path, const std::string& hash, const std::string& stream) {
    return "<self path=\"" + path + "\" hash=\"" + hash + "\" size=\"" + std::to_string(stream.size()) + "\"/>";
  }
  // files.xml with a self entry for `path` claiming `hash`, and the new
  // launcher's object under that path.
  void ServeNewLauncher(FaultServer& server, const std::string& path, const std::string& hash) {
    const std::string stream = Bz2Compress(NewLauncher());
    server.On("GET", "/files.xml",
              FaultResponse::Bytes("<files><h timestamp=\"1\"/>" + SelfElement(path, hash, stream) + "</files>"));
    server.On("GET", "/" + path + ".bz2", FaultResponse::Bytes(stream));
  }
  Finished RunLauncher(const std::string& address) {
    return RunProgram(temp_ / "game" / "launcher", {"--self-update", address}, temp_ / "game");
  }
  TempFolder temp_{"self-update"};
  std::string current_;
};

TEST_F(SelfUpdateTest, DifferentDigestReplacesAndStartsTheNewLauncher) {
  FaultServer server;
  ServeNewLauncher(server, "launcher", Md5Hex(NewLauncher()));
  const Finished finished = RunLauncher(server.BaseUrl());
  EXPECT_EQ(finished.exitCode, 0) << finished.output;
  // The new launcher may start only after the old process has ended, so its file is waited for.
  // The checks below rely on it: once started.txt exists, the replacement has taken place.
  ASSERT_TRUE(WaitFor(temp_ / "game" / "started.txt")) << finished.output;
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), NewLauncher());
  EXPECT_TRUE(WaitFor(temp_ / "game" / "update.sh", false));
  // Checked after the wait for update.sh to vanish, when the script has done its work.
  EXPECT_FALSE(fs::exists(temp_ / "game" / "launcher.new"));
}

// An update.sh planted as a link to a file elsewhere: the script replaces
// the link and the file it pointed to stays as it was.
TEST_F(SelfUpdateTest, PlantedScriptLinkIsReplacedNotWrittenThrough) {
  const fs::path outside = temp_ / "outside.txt";
  WriteGameFolder(temp_.Path(), {{"outside.txt", "not the launcher's\n"}});
  // The link must be there before the run, so that the launcher meets it when it writes its
  // script.
  fs::create_symlink(outside, temp_ / "game" / "update.sh");
  FaultServer server;
  ServeNewLauncher(server, "launcher", Md5Hex(NewLauncher()));
  const Finished finished = RunLauncher(server.BaseUrl());
  EXPECT_EQ(finished.exitCode, 0) << finished.output;
  ASSERT_TRUE(WaitFor(temp_ / "game" / "started.txt")) << finished.output;
  // Read only after started.txt shows that the script was written and run. Writing through the
  // link would have changed this file.
  EXPECT_EQ(ReadFileBytes(outside), "not the launcher's\n");
}

TEST_F(SelfUpdateTest, RenamedLauncherIsWrittenUnderItsNewName) {
  FaultServer server;
  ServeNewLauncher(server, "launcher2", Md5Hex(NewLauncher()));
  const Finished finished = RunLauncher(server.BaseUrl());
  EXPECT_EQ(finished.exitCode, 0) << finished.output;
  ASSERT_TRUE(WaitFor(temp_ / "game" / "started.txt")) << finished.output;
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher2"), NewLauncher());
  // The deletion may come after the new launcher's start, so it gets a wait of its own.
  EXPECT_TRUE(WaitFor(temp_ / "game" / "launcher", false)) << "the old executable is deleted";
}

// The digest is the current launcher's own, with a to f turned into A to F. A comparison that
// minded case would take it for a new version.
TEST_F(SelfUpdateTest, EqualDigestInUpperCaseReplacesNothing) {
  std::string upper = Md5Hex(current_);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FaultServer server;
  server.On("GET", "/files.xml",
            FaultResponse::Bytes("<files><h timestamp=\"1\"/>" + SelfElement("launcher", upper, "xx") + "</files>"));
  const Finished finished = RunLauncher(server.BaseUrl());
  EXPECT_EQ(finished.exitCode, 0) << finished.output;
  EXPECT_NE(finished.output.find("All files are up to date"), std::string::npos) << finished.output;
  // The one request is for files.xml. No object is served, and "xx" only gives the entry a size of
  // 2.
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_);
}

TEST_F(SelfUpdateTest, HostileNamesAreRefusedBeforeAnyDownload) {
  // The names are a step to the parent folder, an absolute path, a quote and a percent sign, which
  // have a meaning in scripts, and a path relative to a drive. The quote is written as &quot; in
  // the list, since a bare one would end the attribute and the parser would never hand over the
  // name.
  for (const std::string path : {"..\\launcher", "/tmp/launcher", "laun\"cher", "laun%cher", "C:launcher"}) {
    FaultServer server;
    server.On("GET", "/files.xml",
              FaultResponse::Bytes("<files><h timestamp=\"1\"/><self path=\"" +
                                   std::string(path == "laun\"cher" ? "laun&quot;cher" : path) +
                                   "\" hash=\"00112233445566778899aabbccddeeff\" size=\"5\"/></files>"));
    const Finished finished = RunLauncher(server.BaseUrl());
    EXPECT_EQ(finished.exitCode, 1) << path << finished.output;
    EXPECT_NE(finished.output.find("Could not update files"), std::string::npos) << path;
    // Only the list was asked for, so the name was refused before its object was requested.
    EXPECT_EQ(server.Requests().size(), 1u) << path;
    EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_) << path;
  }
}

TEST_F(SelfUpdateTest, MismatchedDownloadKeepsTheOldLauncher) {
  FaultServer server;
  // The entry claims the digest of "other", while the object is a whole stream of the new
  // launcher. It therefore unpacks without error and fails only at the digest.
  ServeNewLauncher(server, "launcher", Md5Hex("other"));
  const Finished finished = RunLauncher(server.BaseUrl());
  EXPECT_EQ(finished.exitCode, 1) << finished.output;
  EXPECT_NE(finished.output.find("Hashes mismatch!"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_);
  // A script left behind could still replace the launcher later.
  EXPECT_FALSE(fs::exists(temp_ / "game" / "update.sh"));
}

// The console without --self-update never replaces anything, but it checks
// the self entry as every launcher does: a broken entry fails it the same way.
TEST_F(SelfUpdateTest, ConsoleWithoutSelfUpdateFailsABrokenEntryAsTheLauncherDoes) {
  struct Case {
    const char* name;
    std::string path, hash;
  } cases[] = {
      {"path leaves the folder", "..\\launcher", Md5Hex(NewLauncher())},
      {"download does not match", "launcher", Md5Hex("other")},
  };
  for (const auto& c : cases) {
    std::vector<Finished> runs;
    // Both runs share the game folder. That works because neither may change the launcher, which
    // is checked after each of them.
    for (bool replaces : {true, false}) {
      FaultServer server;
      ServeNewLauncher(server, c.path, c.hash);
      // The launcher works in its own folder, while the plain console is given that folder as an
      // argument.
      runs.push_back(replaces ? RunLauncher(server.BaseUrl())
                              : RunProgram(kConsole, {server.BaseUrl(), (temp_ / "game").string()}, temp_.Path()));
      EXPECT_EQ(runs.back().exitCode, 1) << c.name << runs.back().output;
      EXPECT_NE(runs.back().output.find("Could not update files"), std::string::npos) << c.name;
      EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_) << c.name;
    }
    // runs[0] is the launcher and runs[1] the plain console. Only their agreement is checked: both
    // report a digest mismatch or neither does.
    EXPECT_EQ(runs[0].output.find("Hashes mismatch!") == std::string::npos,
              runs[1].output.find("Hashes mismatch!") == std::string::npos)
        << c.name;
  }
}

// A swap the script could not make: on Windows a read-only launcher.exe
// refuses del and ren; here the script's rm and mv fail as in a folder the
// user may not change. The script then starts the old launcher, which must
// not fetch the same version again (once per start, for ever): it finds the
// new one beside it with the listed digest, says so in one box and brings the
// game files up to date.
TEST_F(SelfUpdateTest, ASwapThatDidNotHappenIsNeverFetchedAgain) {
  const fs::path refusing = temp_ / "refusing";
  fs::create_directories(refusing);
  for (const char* command : {"rm", "mv"}) {
    std::ofstream(refusing / command) << "#!/bin/sh\necho \"$0: Permission denied\" >&2\ntouch '"
                                      << (temp_ / "refused").string() << "'\nexit 1\n";
    fs::permissions(refusing / command, fs::perms::owner_all);
  }
  const ServedFile game = ServedFile::Make("game.pak", "game data");
  const std::string stream = Bz2Compress(NewLauncher());
  FaultServer server;
  server.On("GET", "/files.xml",
            FaultResponse::Bytes(ManifestXml(1, {game}, SelfElement("launcher", Md5Hex(NewLauncher()), stream))));
  server.On("GET", "/launcher.bz2", FaultResponse::Bytes(stream));
  server.On("POST", "/download.php", FaultResponse::Bytes(game.stream));

  const Finished first = RunShell("cd '" + (temp_ / "game").string() + "' && PATH='" + refusing.string() +
                                  "':\"$PATH\" timeout 120 ./launcher --self-update " + server.BaseUrl());
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("The launcher is being replaced"), std::string::npos) << first.output;
  ASSERT_TRUE(WaitFor(temp_ / "refused")) << "the script never tried the swap";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the script's end and the old launcher it starts
  ASSERT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_);
  ASSERT_EQ(ReadFileBytes(temp_ / "game" / "launcher.new"), NewLauncher());

  const Finished next = RunLauncher(server.BaseUrl());
  EXPECT_EQ(next.exitCode, 0) << next.output;
  const std::string box = "[warning] Self-update: The launcher could not replace itself: \"" +
                          (temp_ / "game" / "launcher").string() +
                          "\" could not be removed or replaced (it is read-only, or in use by another program). Its "
                          "new version waits beside it as \"launcher.new\": delete the old file and give the new one "
                          "its name.\n";
  const std::size_t at = next.output.find(box);
  EXPECT_NE(at, std::string::npos) << next.output;
  EXPECT_EQ(next.output.find("[warning]", at + 1), std::string::npos) << "one box: " << next.output;
  EXPECT_NE(next.output.find("You may start the game"), std::string::npos) << next.output;
  int fetched = 0;
  for (const auto& request : server.Requests()) fetched += request.path == "/launcher.bz2" ? 1 : 0;
  EXPECT_EQ(fetched, 1) << "the same version is never fetched twice";
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "game.pak"), game.content);
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_);
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher.new"), NewLauncher());
}

// What the next start does with the listed version already in the folder:
// beside the launcher as its ".new", it is not fetched again, by the
// launcher nor by the console that only checks it (without --self-update);
// under the new name of a renamed launcher, it is not fetched either but
// started by the script, which deletes the old one. Another version there is
// an old leftover, fetched over and swapped in as ever.
TEST_F(SelfUpdateTest, AListedVersionInTheFolderIsNotFetchedAgain) {
  struct Case {
    const char* name;
    bool replaces;
    std::string self;    // the self entry's path
    std::string there;   // the file already in the folder
    std::string content; // its bytes
    bool fetched, box, swapped;
  } cases[] = {
      {"beside the launcher", true, "launcher", "launcher.new", NewLauncher(), false, true, false},
      {"beside it, the console checking only", false, "launcher", "launcher.new", NewLauncher(), false, true, false},
      {"another version beside it", true, "launcher", "launcher.new", NewLauncher() + "older", true, false, true},
      {"under the renamed launcher's name", true, "launcher2", "launcher2", NewLauncher(), false, false, true},
  };
  const ServedFile game = ServedFile::Make("game.pak", "game data");
  const std::string stream = Bz2Compress(NewLauncher());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_ / "game");
    fs::create_directories(temp_ / "game");
    fs::copy_file(kConsole, temp_ / "game" / "launcher");
    WriteGameFolder(temp_ / "game", {{c.there, c.content}});
    fs::permissions(temp_ / "game" / c.there, fs::perms::owner_all);
    FaultServer server;
    server.On("GET", "/files.xml",
              FaultResponse::Bytes(ManifestXml(1, {game}, SelfElement(c.self, Md5Hex(NewLauncher()), stream))));
    server.On("GET", "/" + c.self + ".bz2", FaultResponse::Bytes(stream));
    server.On("POST", "/download.php", FaultResponse::Bytes(game.stream));
    const Finished run = c.replaces ? RunLauncher(server.BaseUrl())
                                    : RunProgram(temp_ / "game" / "launcher", {server.BaseUrl()}, temp_ / "game");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    bool fetched = false;
    for (const auto& request : server.Requests()) fetched |= request.path == "/" + c.self + ".bz2";
    EXPECT_EQ(fetched, c.fetched);
    const std::size_t box = run.output.find("[warning] Self-update: The launcher could not replace itself");
    EXPECT_EQ(box != std::string::npos, c.box) << run.output;
    if (c.box) {
      EXPECT_EQ(run.output.find("[warning]", box + 1), std::string::npos) << "one box: " << run.output;
    }
    if (c.swapped) {
      ASSERT_TRUE(WaitFor(temp_ / "game" / "started.txt")) << run.output;
      EXPECT_EQ(ReadFileBytes(temp_ / "game" / c.self), NewLauncher());
      if (c.self != "launcher") {
        EXPECT_TRUE(WaitFor(temp_ / "game" / "launcher", false)) << "the old one is deleted";
      }
    } else {
      EXPECT_NE(run.output.find("You may start the game"), std::string::npos) << run.output;
      EXPECT_EQ(ReadFileBytes(temp_ / "game" / "game.pak"), game.content);
      EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_);
      EXPECT_EQ(ReadFileBytes(temp_ / "game" / c.there), c.content);
    }
  }
}

// A list whose launcher is another platform's (a Windows player's server
// whose self entry is the Linux launcher, or the reverse): the launcher
// keeps itself, says why once, brings the game files, and the next start
// fetches that launcher no more. A list that offers each platform its own
// launcher hands this one its own.
TEST_F(SelfUpdateTest, OnlyALauncherOfItsOwnPlatformReplacesIt) {
  const ServedFile game = ServedFile::Make("game.pak", "game data");
  const std::string windows = minimal_pe::Build(true);
  const std::string windowsStream = Bz2Compress(windows), probeStream = Bz2Compress(NewLauncher());
  FaultServer server;
  server.On("GET", "/files.xml",
            FaultResponse::Bytes(ManifestXml(1, {game}, SelfElement("launcher", Md5Hex(windows), windowsStream))));
  server.On("GET", "/launcher.bz2", FaultResponse::Bytes(windowsStream));
  server.On("POST", "/download.php", FaultResponse::Bytes(game.stream));
  const std::string box = "[error] Error: The server's launcher launcher.new is a program for windows-x86_64, not "
                          "one for linux-x86_64: this launcher stays as it is. (The server must offer a launcher for "
                          "each platform.)\n";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const Finished run = RunLauncher(server.BaseUrl());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(box), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(start == 0 ? "You may start the game" : "All files are up to date"), std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), current_);
    EXPECT_EQ(ReadFileBytes(temp_ / "game" / "game.pak"), game.content);
    EXPECT_FALSE(fs::exists(temp_ / "game" / "update.sh"));
  }
  int fetched = 0;
  for (const auto& request : server.Requests()) fetched += request.path == "/launcher.bz2" ? 1 : 0;
  EXPECT_EQ(fetched, 1) << "one launcher fetched once";

  // Each platform its own: the self element the Windows one, this one a child.
  fs::remove(temp_ / "game" / "launcher.new");
  FaultServer both;
  const std::string self = "<self path=\"launcher.exe\" hash=\"" + Md5Hex(windows) + "\" size=\"" +
                           std::to_string(windowsStream.size()) +
                           "\" platform=\"windows-x86_64\"><launcher path=\"launcher\" hash=\"" +
                           Md5Hex(NewLauncher()) + "\" size=\"" + std::to_string(probeStream.size()) +
                           "\" platform=\"linux-x86_64\"/></self>";
  both.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(2, {game}, self)));
  both.On("GET", "/launcher.bz2", FaultResponse::Bytes(probeStream));
  const Finished replaced = RunLauncher(both.BaseUrl());
  EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
  ASSERT_TRUE(WaitFor(temp_ / "game" / "started.txt")) << replaced.output;
  EXPECT_EQ(ReadFileBytes(temp_ / "game" / "launcher"), NewLauncher());
  for (const auto& request : both.Requests()) EXPECT_NE(request.path, "/launcher.exe.bz2");
}

}  // namespace

namespace {

// A failed run prints its causes on standard error, one line each after
// "launcher-console: ", on one unpacking thread and on the pool; an error
// status is never read as a list or an object.
TEST(ConsoleFrontEnd, AFailedRunPrintsItsCausesOnStandardError) {
  TempFolder temp("console-causes");
  const auto a = ServedFile::Make("a.txt", "alpha\n");
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  struct Case {
    const char* name;
    int listStatus, batchStatus;
    std::string address;  // instead of the fault server's
    std::string cause;    // after "launcher-console: " and the address
  } cases[] = {
      {"list 404", 404, 200, {}, "files.xml (the update list): HTTP response code said error"},
      {"batch 405, objects missing", 200, 405, {}, "a.txt.bz2: HTTP response code said error"},
      {"refused connection", 200, 200, refused, "files.xml (the update list): Couldn't connect to server"},
      {"unknown host", 200, 200, "http://updates.invalid/", "files.xml (the update list): Couldn't resolve host name"},
  };
  for (const char* threads : {"1", "0"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", --unpack-threads " + threads);
      FaultServer server;
      server.On("GET", "/files.xml", FaultResponse::Bytes(ManifestXml(1, {a}), c.listStatus));
      server.On("POST", "/download.php",
                c.batchStatus == 200 ? FaultResponse::Bytes(Streams({a})) : FaultResponse::HtmlError(c.batchStatus));
      const std::string address = c.address.empty() ? server.BaseUrl() : c.address;
      const fs::path errors = temp / "stderr.txt";
      const Finished run = RunShell("cd '" + temp.Path().string() + "' && (RES_OPTIONS='timeout:1 attempts:1' timeout 60 '" + kConsole.string() +
                                    "' --unpack-threads " + threads + " " + address + " 2>'" + errors.string() + "')");
      std::ifstream in(errors);
      const std::string stderrText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(run.exitCode, 1) << run.output << stderrText;
      EXPECT_NE(run.output.find("Could not update files"), std::string::npos) << run.output;
      EXPECT_NE(stderrText.find("launcher-console: " + address + c.cause), std::string::npos) << stderrText;
      EXPECT_EQ(stderrText.find("Error in XML file!"), std::string::npos) << stderrText;
      EXPECT_EQ(stderrText.find("BZ_Error"), std::string::npos) << stderrText;
      EXPECT_FALSE(fs::exists(temp / "a.txt"));
    }
  }
}

}  // namespace
