// The update over HTTPS, with certificate and host-name verification left at
// libcurl's defaults: a loopback nginx in front of the PHP test server, its
// certificate signed by a test authority made here.
//
// The product trusts what libcurl trusts by default (its CA bundle, whose
// path libcurl reports). Environment variables do not change that bundle, so
// the trusted case runs the console front-end in a mount namespace of its
// own where the test authority is bind-mounted over the bundle; nothing
// outside that process sees it. Needs root for the namespace; skips without.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/folder_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kConsole = LAUNCHER_CONSOLE;

using Finished = ShellResult;

Finished Shell(const std::string& command) { return RunShell("timeout 120 " + command); }

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  return quoted += "'";
}

// A test authority and server certificates it signs, made with the openssl
// command-line tool.
class TestAuthority {
 public:
  explicit TestAuthority(const fs::path& folder) : folder_(folder) {
    ok_ = Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Launcher Test CA' -keyout " +
                Quoted(folder_ / "ca.key") + " -out " + Quoted(Certificate()))
              .exitCode == 0;
  }
  bool Ok() const { return ok_; }
  fs::path Certificate() const { return folder_ / "ca.pem"; }
  // Writes <name>.pem and <name>.key for these subject alternative names.
  bool Issue(const std::string& name, const std::string& altNames) {
    std::ofstream(folder_ / (name + ".ext")) << "subjectAltName=" << altNames << "\n";
    const fs::path key = folder_ / (name + ".key"), request = folder_ / (name + ".csr");
    return Shell("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " + Quoted(key) + " -out " +
                 Quoted(request))
                   .exitCode == 0 &&
           Shell("openssl x509 -req -days 2 -CAcreateserial -in " + Quoted(request) + " -CA " + Quoted(Certificate()) +
                 " -CAkey " + Quoted(folder_ / "ca.key") + " -extfile " + Quoted(folder_ / (name + ".ext")) +
                 " -out " + Quoted(folder_ / (name + ".pem")))
                   .exitCode == 0;
  }

 private:
  fs::path folder_;
  bool ok_ = false;
};

// nginx on a free loopback port, terminating TLS for `backend`.
class TlsFront {
 public:
  TlsFront(const fs::path& folder, const fs::path& certificate, const fs::path& key, int backendPort)
      : folder_(folder), port_(FreeLoopbackPort()) {
    for (const char* sub : {"logs", "temp"}) fs::create_directories(folder_ / sub);
    const std::string f = folder_.string();
    std::ofstream(folder_ / "nginx.conf")
        << "daemon off; master_process off; worker_processes 1;\n"
        << "pid " << f << "/nginx.pid; error_log " << f << "/logs/error.log;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log " << f << "/logs/access.log;\n"
        << "  client_body_temp_path " << f << "/temp/body; proxy_temp_path " << f << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << f << "/temp/fcgi; uwsgi_temp_path " << f << "/temp/uwsgi; scgi_temp_path " << f
        << "/temp/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
        << "    ssl_certificate " << certificate.string() << "; ssl_certificate_key " << key.string() << ";\n"
        << "    location / { proxy_pass http://127.0.0.1:" << backendPort << "; proxy_buffering off; }\n  }\n}\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("nginx", "nginx", "-q", "-p", f.c_str(), "-e", (f + "/logs/error.log").c_str(), "-c",
             (f + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !Answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~TlsFront() { StopChild(pid_); }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool Answers() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }
  std::string Url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_) + "/"; }
  // The requests that got through TLS to nginx.
  std::string AccessLog() const {
    std::ifstream in(folder_ / "logs" / "access.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path folder_;
  int port_;
  pid_t pid_ = -1;
};

// libcurl's default trust store, which the product uses unchanged.
std::string DefaultCaBundle() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info->cainfo ? info->cainfo : "";
}

TEST(Tls, VerificationDecidesWhetherTheUpdateRuns) {
  if (geteuid() != 0 || Shell("unshare -m true").exitCode != 0) GTEST_SKIP() << "needs a mount namespace (root)";
  const std::string bundle = DefaultCaBundle();
  if (bundle.empty()) GTEST_SKIP() << "libcurl reports no default CA bundle";

  TempFolder temp("tls");
  const std::vector<GameFile> files = {{"game.exe", GeneratedContent(30000, 1)},
                                       {"data/a b.txt", GeneratedContent(5000, 2)}};
  WriteGameFolder(temp / "source", files);
  PublishGameFolder(temp / "source", temp / "server");
  PhpServer php(temp / "server");
  fs::create_directories(temp / "pki");
  TestAuthority authority(temp / "pki");
  ASSERT_TRUE(authority.Ok());
  ASSERT_TRUE(authority.Issue("loopback", "IP:127.0.0.1,DNS:localhost"));
  ASSERT_TRUE(authority.Issue("elsewhere", "DNS:other.example"));

  struct Case {
    const char* name;
    const char* certificate;  // the server's
    bool trusted;             // the test authority stands in libcurl's bundle
    const char* host;
    bool updates;
    const char* cause = nullptr;  // in the console's cause line, when it fails
  } cases[] = {
      {"trusted, for this host", "loopback", true, "127.0.0.1", true},
      {"trusted, by its DNS name", "loopback", true, "localhost", true},
      {"untrusted authority", "loopback", false, "127.0.0.1", false,
       "SSL certificate problem: unable to get local issuer certificate; certificate verify result 20"},
      {"trusted, for another host", "elsewhere", true, "127.0.0.1", false, "'127.0.0.1'"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = temp / ("game" + std::to_string(i)), front = temp / ("front" + std::to_string(i++));
    fs::create_directories(game);
    TlsFront nginx(front, temp / "pki" / (std::string(c.certificate) + ".pem"),
                   temp / "pki" / (std::string(c.certificate) + ".key"), php.Port());
    ASSERT_TRUE(nginx.Answers());
    const std::string run = Quoted(kConsole) + " '" + nginx.Url(c.host) + "' " + Quoted(game);
    const Finished out = c.trusted ? Shell("unshare -m sh -c \"mount --bind " + Quoted(authority.Certificate()) + " '" +
                                           bundle + "' && exec " + run + "\"")
                                   : Shell(run);
    if (c.updates) {
      EXPECT_EQ(out.exitCode, 0) << out.output;
      EXPECT_NE(out.output.find("You may start the game"), std::string::npos) << out.output;
      for (const auto& f : files) EXPECT_EQ(ReadFileBytes(game / f.path), f.content) << f.path;
    } else {
      EXPECT_EQ(out.exitCode, 1) << out.output;
      EXPECT_NE(out.output.find("Could not update files"), std::string::npos) << out.output;
      // The cause: the address, libcurl's words, what the certificate check said.
      const std::string line = "launcher-console: " + nginx.Url(c.host) + "files.xml (the update list): ";
      EXPECT_NE(out.output.find(line), std::string::npos) << out.output;
      EXPECT_NE(out.output.find(c.cause), std::string::npos) << out.output;
      // Nothing but the folder's lock, taken before the run began.
      const std::vector<fs::path> written(fs::directory_iterator(game), fs::directory_iterator{});
      EXPECT_EQ(written, std::vector<fs::path>{game / kGameFolderLockName}) << "nothing fetched, nothing written";
      EXPECT_EQ(nginx.AccessLog(), "") << "no request got through";
    }
  }
}

}  // namespace
