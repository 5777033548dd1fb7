// The desktop's proxy is the environment's, read by libcurl itself: every
// request of a run (the list, a file's own request, a batch) goes through
// the proxy http_proxy names, and no_proxy still sends a server past it.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/forward_proxy.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kConsole = LAUNCHER_CONSOLE;

TEST(EnvironmentProxy, EveryRequestOfARunGoesThroughTheNamedProxy) {
  TempFolder temp("proxy-variables");
  // Random bytes: its object passes the size fetched by a request of its own.
  std::string big(10700000, '\0');
  std::mt19937 random(5);
  for (char& byte : big) byte = static_cast<char>(random());
  const std::vector<GameFile> files = {{"big.pak", big}, {"a.txt", "alpha\n"}, {"dir/b c.txt", "bravo\n"}};
  WriteGameFolder(temp / "source", files);
  PublishGameFolder(temp / "source", temp / "server");
  PhpServer php(temp / "server");
  ForwardProxy proxy;
  const std::string base = php.BaseUrl();

  struct Case {
    const char* name;
    std::string variables;
    std::vector<std::string> proxied;
  } cases[] = {
      {"http_proxy",
       "http_proxy=http://" + proxy.Address(),
       {"GET " + base + "files.xml", "GET " + base + "big.pak.bz2", "POST " + base + "download.php"}},
      {"all_proxy",
       "all_proxy=http://" + proxy.Address(),
       {"GET " + base + "files.xml", "GET " + base + "big.pak.bz2", "POST " + base + "download.php"}},
      {"no_proxy naming the server", "http_proxy=http://" + proxy.Address() + " no_proxy=127.0.0.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = temp / c.name;
    fs::create_directories(game);
    const std::size_t before = proxy.Requests().size();
    const ShellResult run =
        RunShell("cd '" + temp.Path().string() +
                 "' && env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY -u no_proxy" + " -u NO_PROXY " +
                 c.variables + " timeout 120 '" + kConsole.string() + "' " + base + " '" + game.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const auto& f : files) EXPECT_TRUE(ReadFileBytes(game / f.path) == f.content) << f.path << " differs";
    std::vector<std::string> seen;
    const auto requests = proxy.Requests();
    for (std::size_t r = before; r < requests.size(); ++r) seen.push_back(requests[r].method + " " + requests[r].url);
    EXPECT_EQ(seen, c.proxied);
  }
}

}  // namespace
