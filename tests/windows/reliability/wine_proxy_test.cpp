// The player's proxy settings under Wine: each case writes the current
// user's settings into a Wine prefix that only this test uses
// (LAUNCHER_WINDOWS_CACHE/wine-prefix-proxy, so no other Windows test meets
// them), and launcher-console.exe updates an empty folder from the PHP
// server here, through, or past, recording proxies on loopback. Runs when
// LAUNCHER_WINDOWS_CONSOLE names that program and LAUNCHER_WINE the script
// that runs it (the test command's windows stage sets both); skipped
// otherwise.
//
// The settings go where Windows keeps them: the values ProxyEnable,
// ProxyServer, ProxyOverride and AutoConfigURL, and the binary
// DefaultConnectionSettings that Windows' settings pages write beside them,
// which is what WinHTTP reads (Wine's WinHTTP reads nothing else).
#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/fault_server.h"
#include "tests/support/forward_proxy.h"
#include "tests/support/php_server.h"
#include "tests/support/shell_command.h"
#include "tests/windows/reliability/wine_console.h"

namespace {

namespace fs = std::filesystem;

struct ProxySettings {
  std::string proxy, bypass, script;  // ProxyServer, ProxyOverride, AutoConfigURL; empty: not set
};

// Which proxy a case's run must go through; none: a direct connection.
enum class Route { Registry, Variable, None };

struct ProxyCase {
  std::string name;
  ProxySettings settings;
  bool variableProxy = false;  // http_proxy names the other proxy
  Route route;
  bool updates = true;  // false: the run fails (its proxy is unreachable)
};

// The connection settings blob: a header (version 0x46, a counter, the
// flags), then proxy, bypass list and script address, each as a length and
// its bytes. Flags: 1 direct, 2 fixed proxy, 4 script, 8 detection (off
// here: the cases are about what they set).
std::string ConnectionSettingsHex(const ProxySettings& settings) {
  std::string bytes;
  const auto word = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  word(0x46);
  word(1);
  word(1u | (settings.proxy.empty() ? 0u : 2u) | (settings.script.empty() ? 0u : 4u));
  for (const std::string* text : {&settings.proxy, &settings.bypass, &settings.script}) {
    word(static_cast<uint32_t>(text->size()));
    bytes += *text;
  }
  bytes.append(32, '\0');
  std::string hex;
  for (const unsigned char byte : bytes) {
    static const char kDigits[] = "0123456789abcdef";
    if (!hex.empty()) hex += ',';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// Bytes bzip2 cannot shrink: the file's object passes the single-request size.
std::string Incompressible(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

class WineProxyTest : public WineConsoleTest {
 protected:
  void SetUp() override {
    WineConsoleTest::SetUp();
    if (IsSkipped()) return;
    const char* cache = std::getenv("LAUNCHER_WINDOWS_CACHE");
    prefix_ = std::string(cache ? cache : "/var/cache/launcher-windows") + "/wine-prefix-proxy";
  }

  void TearDown() override {
    if (!prefix_.empty()) {
      WriteSettings({});
      RunShell(Wine() + " --stop");
    }
    RunTest::TearDown();
  }

  std::string Wine() const { return "env LAUNCHER_WINE_PREFIX='" + prefix_ + "' '" + wine_ + "'"; }

  // Replaces the current user's proxy settings in the prefix.
  void WriteSettings(const ProxySettings& settings) {
    const auto value = [](const std::string& text) { return text.empty() ? std::string("-") : "\"" + text + "\""; };
    const fs::path file = temp_.Path() / "proxy.reg";
    std::ofstream(file, std::ios::binary)
        << "REGEDIT4\r\n\r\n"
        << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n"
        << "\"ProxyEnable\"=dword:0000000" << (settings.proxy.empty() ? 0 : 1) << "\r\n"
        << "\"ProxyServer\"=" << value(settings.proxy) << "\r\n"
        << "\"ProxyOverride\"=" << value(settings.bypass) << "\r\n"
        << "\"AutoConfigURL\"=" << value(settings.script) << "\r\n\r\n"
        << "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections]\r\n"
        << "\"DefaultConnectionSettings\"=hex:" << ConnectionSettingsHex(settings) << "\r\n";
    const ShellResult imported =
        RunShell("cd '" + temp_.Path().string() + "' && timeout 120 " + Wine() + " reg import proxy.reg");
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
  }

  // The Windows console in the game folder, with no proxy variable but those
  // given; its exit code and output.
  ShellResult RunConsole(const std::string& address, const std::string& variables) {
    ShellResult result = RunShell("cd '" + game_.string() +
                                  "' && env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy"
                                  " -u ALL_PROXY -u no_proxy -u NO_PROXY " +
                                  variables + " timeout 180 " + Wine() + " '" + console_ + "' " + address);
    std::erase(result.output, '\r');
    return result;
  }

  std::string prefix_;
};

TEST_F(WineProxyTest, TheConsoleGoesWhereThePlayersSettingsSay) {
  // A file whose object is fetched by a request of its own, two that share a batch.
  std::vector<ServedFile> files = {ServedFile::Make("big.pak", Incompressible(10700000)),
                                   ServedFile::Make("a.txt", "alpha\n"),
                                   ServedFile::Make("dir\\b c.txt", "bravo charlie\n")};
  PublishServedFiles(files, temp_ / "source", temp_ / "server");
  ASSERT_GT(static_cast<int64_t>(fs::file_size(temp_ / "server" / "big.pak.bz2")), 10485760)
      << "big.pak must be fetched on its own";
  ForwardProxy registryProxy, variableProxy;
  PhpServer server(temp_ / "server");
  const std::string base = server.BaseUrl();
  // The scripts come from a server that counts how often they are fetched.
  FaultServer scripts;
  scripts.On("GET", "/through.pac",
             FaultResponse::Bytes("function FindProxyForURL(url, host) { return \"PROXY " + registryProxy.Address() +
                                  "\"; }\n"));
  scripts.On("GET", "/direct.pac",
             FaultResponse::Bytes("function FindProxyForURL(url, host) { return \"DIRECT\"; }\n"));
  const std::string closed = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::vector<std::string> expected = {"GET " + base + "files.xml",
                                             "GET " + base.substr(0, base.size() - 1) + ObjectPath(files[0]),
                                             "POST " + base + "download.php"};

  const std::string fixed = registryProxy.Address();
  const std::vector<ProxyCase> cases = {
      {"fixed proxy", {fixed, "", ""}, false, Route::Registry},
      {"fixed proxy per scheme", {"https=" + closed + ";http=" + fixed, "", ""}, false, Route::Registry},
      {"bypass list without the server", {fixed, "<local>;*.example.com;127.0.0.2", ""}, false, Route::Registry},
      {"bypass entry matching the server", {fixed, "*.example.com;127.0.0.*", ""}, false, Route::None},
      {"http_proxy set", {fixed, "", ""}, true, Route::Variable},
      {"script", {"", "", scripts.BaseUrl() + "through.pac"}, false, Route::Registry},
      {"script says direct", {fixed, "", scripts.BaseUrl() + "direct.pac"}, false, Route::None},
      {"script unreachable: the fixed proxy", {fixed, "", "http://" + closed + "/proxy.pac"}, false, Route::Registry},
      {"fixed proxy unreachable", {closed, "", ""}, false, Route::None, false},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.settings);
    const std::size_t before[] = {registryProxy.Requests().size(), variableProxy.Requests().size()};
    const std::size_t scriptsBefore = scripts.Requests().size();
    const ShellResult out =
        RunConsole(base, c.variableProxy ? "http_proxy=http://" + variableProxy.Address() : std::string());

    EXPECT_EQ(out.exitCode, c.updates ? 0 : 1) << out.output;
    if (c.updates) {
      for (const auto& f : files) EXPECT_TRUE(ReadLocal(f.path) == f.content) << f.path << " differs";
    }
    const ForwardProxy* proxies[] = {&registryProxy, &variableProxy};
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> seen;
      const auto requests = proxies[i]->Requests();
      for (std::size_t r = before[i]; r < requests.size(); ++r)
        seen.push_back(requests[r].method + " " + requests[r].url);
      const bool routed = (i == 0 && c.route == Route::Registry) || (i == 1 && c.route == Route::Variable);
      EXPECT_EQ(seen, routed ? expected : std::vector<std::string>{}) << (i == 0 ? "registry's proxy" : "http_proxy's");
    }
    // The script is fetched once a run. (Wine's WinHTTP also keeps a fetched
    // script for the process, so SystemProxy's own unit test is the one that
    // counts the lookups a server.)
    EXPECT_EQ(scripts.Requests().size() - scriptsBefore, c.settings.script.starts_with(scripts.BaseUrl()) ? 1u : 0u);
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
  }
}

}  // namespace
