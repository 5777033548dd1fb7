// A file the running game holds, against the Windows build: the game's
// process keeps data\a.dat open without sharing its deletion (file_holder),
// so the launcher can read it (the check, the patch's old window) but not
// replace it. Made from its patch, it fails alone with its box; the other
// patched file, the file without a patch and the new file are all put in
// place in the same run, which then ends "Could not update files".
// The fault server runs here, launcher-console.exe under Wine. Runs when
// LAUNCHER_WINDOWS_CONSOLE names that program and LAUNCHER_WINE the script
// that runs it (the test command's windows stage sets both); skipped
// otherwise, or when the Windows build has no file_holder.exe.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fault_server.h"
#include "tests/support/game_folder.h"
#include "tests/support/shell_command.h"
#include "tests/windows/reliability/wine_console.h"
#include "tools/publish/publish.h"

namespace {

namespace fs = std::filesystem;

const std::string kOld = GeneratedContent(200000, 1);
const std::string kNew = kOld.substr(0, 50000) + GeneratedContent(3000, 2) + kOld.substr(50000);

class WinePatchTest : public WineConsoleTest {
 protected:
  void SetUp() override {
    WineConsoleTest::SetUp();
    if (IsSkipped()) return;
    // Beside the console's build folder: BUILD/app/launcher-console.exe.
    holder_ = fs::path(console_).parent_path().parent_path() / "tests" / "windows" / "file_holder.exe";
    if (!fs::exists(holder_)) GTEST_SKIP() << holder_ << " is not built";
  }

  void Publish(const std::vector<GameFile>& files) {
    WriteGameFolder(source_, files);
    PublishOptions options;
    options.rehashAll = true;
    PublishGameFolder(source_, server_, options);
  }

  // file_holder under Wine in the game folder, holding `path` until
  // Release(); false when it did not take hold within its bound.
  bool Hold(const std::string& path) {
    const fs::path ready = temp_ / "held", release = temp_ / "release";
    fs::remove(ready);
    fs::remove(release);
    holderPid_ = fork();
    if (holderPid_ == 0) {
      if (chdir(game_.c_str()) != 0) _exit(127);
      const std::string readyArg = "Z:" + ready.string(), releaseArg = "Z:" + release.string();
      execl(wine_.c_str(), wine_.c_str(), holder_.c_str(), path.c_str(), readyArg.c_str(), releaseArg.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int k = 0; k < 600 && !fs::exists(ready); ++k) {
      if (WaitChild(holderPid_, std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(ready);
  }
  void Release() {
    if (holderPid_ <= 0) return;
    std::ofstream(temp_ / "release").put('\n');
    if (!WaitChild(holderPid_, std::chrono::seconds(20))) StopChild(holderPid_);
    holderPid_ = -1;
  }
  void TearDown() override {
    Release();
    WineConsoleTest::TearDown();
  }

  ShellResult RunConsole(const std::string& address, const std::string& options) {
    ShellResult result = RunShell("cd '" + game_.string() + "' && timeout 120 '" + wine_ + "' '" + console_ + "' " +
                                  options + " " + address + " 2>&1");
    std::erase(result.output, '\r');
    return result;
  }

  fs::path holder_, source_ = temp_ / "published-game", server_ = temp_ / "server";
  pid_t holderPid_ = -1;
};

TEST_F(WinePatchTest, AFileTheGameHoldsFailsAloneAndTheRestArrives) {
  const std::string c2 = GeneratedContent(40000, 5) + "c", d2 = GeneratedContent(30000, 4);
  Publish({{"data/a.dat", kOld}, {"b.dat", kOld + "b"}, {"c.dat", GeneratedContent(40000, 5)}});
  Publish({{"data/a.dat", kNew}, {"b.dat", kNew + "b"}, {"c.dat", c2}, {"d.dat", d2}});
  for (const char* option : {"--unpack-threads 1", "--unpack-threads 0"}) {
    SCOPED_TRACE(option);
    fs::remove_all(Local("data"));
    WriteLocal("data\\a.dat", kOld);
    WriteLocal("b.dat", kOld + "b");
    WriteLocal("c.dat", "a copy no version had");
    fs::remove(Local("d.dat"));
    FaultServer server;
    ServeFolder(server, server_, {FaultResponse()});
    ASSERT_TRUE(Hold("data\\a.dat"));
    const ShellResult out = RunConsole(server.BaseUrl(), option);
    Release();
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find("Could not update files"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find(": data\\a.dat\n"), std::string::npos) << out.output;
    EXPECT_TRUE(ReadLocal("data\\a.dat") == kOld);
    EXPECT_TRUE(ReadLocal("b.dat") == kNew + "b");
    EXPECT_TRUE(ReadLocal("c.dat") == c2);
    EXPECT_TRUE(ReadLocal("d.dat") == d2);
    EXPECT_FALSE(fs::exists(Local("data.dat"))) << "the run must not count as done";
    std::vector<std::string> batches;
    for (const RecordedRequest& request : server.Requests())
      if (request.method == "POST") batches.push_back(BatchNames(request));
    ASSERT_EQ(batches.size(), 2u) << out.output;
    EXPECT_EQ(batches[0].find(".bz2"), std::string::npos) << batches[0];
    EXPECT_EQ(batches[1], "c.dat.bz2;d.dat.bz2");
    for (const auto& entry : fs::recursive_directory_iterator(game_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".part.")) << name;
    }
  }
}

}  // namespace
