// The Windows launcher and the list's launchers of other platforms, under
// Wine: given the Linux launcher as its self entry (one server for both,
// published before it offered each platform its own), launcher.exe keeps
// itself, says why in one box, brings the game file, and never fetches that
// launcher again; given a list with each platform's launcher, it takes the
// Windows one. The console (a copy named launcher.exe, with --self-update)
// stands in for the window. Runs when LAUNCHER_WINDOWS_CONSOLE and
// LAUNCHER_WINE name a Windows build.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Units/DownloaderThread/unpack/codec.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/program_bytes.h"
#include "tests/support/shell_command.h"
#include "tests/windows/reliability/wine_console.h"

namespace {

namespace fs = std::filesystem;

class WineSelfUpdateTest : public WineConsoleTest {
 protected:
  void SetUp() override {
    WineConsoleTest::SetUp();
    if (IsSkipped()) return;
    fs::copy_file(console_, Local("launcher.exe"));
    current_ = ReadLocal("launcher.exe");
  }
  ShellResult RunLauncher(const std::string& address) {
    ShellResult result = RunShell("cd '" + game_.string() + "' && timeout 120 '" + wine_ +
                                  "' launcher.exe --self-update " + address + " 2>&1");
    std::erase(result.output, '\r');
    return result;
  }
  static std::string Launcher(const std::string& path, const std::string& bytes, const std::string& stream,
                              const std::string& platform) {
    return " path=\"" + path + "\" hash=\"" + Md5Hex(bytes) + "\" size=\"" + std::to_string(stream.size()) +
           "\"" + (platform.empty() ? "" : " platform=\"" + platform + "\"");
  }
  std::string current_;
};

TEST_F(WineSelfUpdateTest, OnlyAWindowsLauncherReplacesIt) {
  const ServedFile game = ServedFile::Make("game.pak", "game data");
  const std::string linuxLauncher = ProgramOfThisPlatform("the Linux launcher");
  const std::string linuxLauncherStream = Bz2Compress(linuxLauncher);
  FaultServer server;
  server.On("GET", "/files.xml",
            FaultResponse::Bytes(ManifestXml(1, {game}, "<self" + Launcher("launcher.exe", linuxLauncher, linuxLauncherStream, "") + "/>")));
  server.On("GET", "/launcher.exe.bz2", FaultResponse::Bytes(linuxLauncherStream));
  server.On("POST", "/download.php", FaultResponse::Bytes(game.stream));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const ShellResult run = RunLauncher(server.BaseUrl());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Error: The server's launcher launcher.exe.new is a program for linux-x86_64, not one "
                              "for windows-x86_64: this launcher stays as it is."),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(ReadLocal("launcher.exe") == current_) << "the player keeps a launcher";
    EXPECT_EQ(ReadLocal("game.pak"), game.content);
    EXPECT_FALSE(LocalExists("update.bat"));
  }
  int fetched = 0;
  for (const RecordedRequest& request : server.Requests()) fetched += request.path == "/launcher.exe.bz2" ? 1 : 0;
  EXPECT_EQ(fetched, 1);

  // Each platform its own launcher: the Linux one the self element, the
  // Windows one its child.
  fs::remove(Local("launcher.exe.new"));
  const std::string windows = ReadFileBytes(fs::path(console_).parent_path().parent_path() / "tests" / "windows" /
                                            "canary.exe");
  const std::string windowsStream = Bz2Compress(windows);
  FaultServer both;
  both.On("GET", "/files.xml",
          FaultResponse::Bytes(ManifestXml(
              2, {game},
              "<self" + Launcher("launcher", linuxLauncher, linuxLauncherStream, "linux-x86_64") + "><launcher" +
                  Launcher("launcher.exe", windows, windowsStream, "windows-x86_64") + "/></self>")));
  both.On("GET", "/launcher.exe.bz2", FaultResponse::Bytes(windowsStream));
  const ShellResult replaced = RunLauncher(both.BaseUrl());
  EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
  bool swapped = false;
  for (int k = 0; k < 300 && !swapped; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    swapped = LocalExists("launcher.exe.ran");
  }
  EXPECT_TRUE(swapped) << replaced.output;
  for (const RecordedRequest& request : both.Requests()) EXPECT_NE(request.path, "/launcher.bz2");
}

}  // namespace
