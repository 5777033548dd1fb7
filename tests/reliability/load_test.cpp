// Many launchers at once against the operators' documented server (nginx with
// the example site, PHP-FPM with few children): each ends with the published
// files, or fails cleanly (exit 1) and its next run repairs it; nothing is
// left half-written. The short version of bench/load/run; bounded: 20
// launchers (LAUNCHER_LOAD_LAUNCHERS), 120 s a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/game_folder.h"
#include "tests/support/nginx_fpm.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace fs = std::filesystem;

namespace {

int Launchers() {
  const char* given = std::getenv("LAUNCHER_LOAD_LAUNCHERS");
  return given ? std::max(1, std::atoi(given)) : 20;
}

TEST(Load, LaunchersAtOnceEndIdenticalOrRepaired) {
  if (!HaveNginx(true)) GTEST_SKIP() << "nginx or php-fpm8.2 is not installed";
  TempFolder temp("load");
  std::vector<GameFile> game = {{"videos/intro.bin", GeneratedContent(3 * 1024 * 1024, 5)}};
  for (int i = 0; i < 40; ++i)
    game.push_back({"data/part " + std::to_string(i % 4) + "/file" + std::to_string(i) + ".dat",
                    GeneratedContent(1000 + 499 * static_cast<std::size_t>(i), static_cast<uint32_t>(i))});
  WriteGameFolder(temp / "game", game);
  PublishGameFolder(temp / "game", temp / "server");
  PhpFpm fpm(temp / "fpm", 2);
  NginxSite site(temp / "nginx", temp / "server", PassTo(fpm));

  const int launchers = Launchers();
  const std::string console = "timeout 120 '" + std::string(LAUNCHER_CONSOLE) + "' " + site.Url();
  const auto folder = [&](int k) { return temp / ("player" + std::to_string(k)); };
  std::string all;
  for (int k = 0; k < launchers; ++k) {
    fs::create_directories(folder(k));
    all += "(" + console + " '" + folder(k).string() + "' >/dev/null 2>&1; echo $? > '" + folder(k).string() +
           ".exit') & ";
  }
  RunShell(all + "wait");

  int failed = 0;
  for (int k = 0; k < launchers; ++k) {
    SCOPED_TRACE("launcher " + std::to_string(k));
    const std::string exit = ReadFileBytes(folder(k).string() + ".exit");
    if (exit != "0\n") {
      EXPECT_EQ(exit, "1\n") << "a clean failure";
      ++failed;
      const ShellResult repair = RunShell(console + " '" + folder(k).string() + "'");
      EXPECT_EQ(repair.exitCode, 0) << repair.output;
    }
    for (const GameFile& file : game)
      EXPECT_EQ(Md5Hex(ReadFileBytes(folder(k) / file.path)), Md5Hex(file.content)) << file.path;
    for (const auto& entry : fs::recursive_directory_iterator(folder(k)))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  RecordProperty("failed_then_repaired", failed);
}

}  // namespace
