// server/nginx.conf.example as an operator installs it, on a loopback port in
// front of a published folder: what it serves and what it keeps back, and,
// where PHP-FPM is installed, download.php through it with a cap set as a
// FastCGI parameter.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "Units/DownloaderThread_codec.h"
#include "tests/integration/server/http_fetch.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "tests/support/shell_command.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The example's server block with its port and root replaced, inside the
// http { } block of a minimal nginx.conf, run in the foreground.
class NginxSite {
 public:
  // `edits`: further (pattern, replacement) changes an operator makes.
  NginxSite(const fs::path& folder, const fs::path& root,
            const std::vector<std::pair<std::string, std::string>>& edits = {})
      : port_(FreeLoopbackPort()) {
    std::ifstream in(LAUNCHER_NGINX_EXAMPLE);
    std::stringstream example;
    example << in.rdbuf();
    std::string site = std::regex_replace(example.str(), std::regex("listen 80;"),
                                          "listen 127.0.0.1:" + std::to_string(port_) + ";");
    site = std::regex_replace(site, std::regex("root /srv/launcher/published;"), "root " + root.string() + ";");
    for (const auto& [pattern, replacement] : edits) site = std::regex_replace(site, std::regex(pattern), replacement);
    for (const char* sub : {"logs", "temp"}) fs::create_directories(folder / sub);
    fs::copy_file("/etc/nginx/fastcgi_params", folder / "fastcgi_params", fs::copy_options::overwrite_existing);
    const std::string f = folder.string();
    std::ofstream(folder / "nginx.conf")
        << (geteuid() == 0 ? "user root;\n" : "") << "daemon off; master_process off; worker_processes 1;\n"
        << "pid " << f << "/nginx.pid; error_log " << f << "/logs/error.log;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << f << "/temp/body; proxy_temp_path " << f << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << f << "/temp/fcgi; uwsgi_temp_path " << f << "/temp/uwsgi; scgi_temp_path " << f
        << "/temp/scgi;\n"
        << site << "}\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("timeout", "timeout", "300", "nginx", "-q", "-p", f.c_str(), "-e", (f + "/logs/error.log").c_str(), "-c",
             (f + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && HttpGet(Url(), nullptr, 200).code != CURLE_OK; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~NginxSite() {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// PHP-FPM in the foreground with a socket of its own, as Debian's pool runs it.
class PhpFpm {
 public:
  explicit PhpFpm(const fs::path& folder) : socket_(folder / "php-fpm.sock") {
    fs::create_directories(folder);
    std::ofstream(folder / "php-fpm.conf") << "[global]\nerror_log = " << (folder / "php-fpm.log").string()
                                           << "\ndaemonize = no\n[launcher]\nlisten = " << socket_.string()
                                           << "\nlisten.mode = 0666\npm = static\npm.max_children = 2\n";
    std::string config = (folder / "php-fpm.conf").string();
    std::vector<std::string> arguments = {"timeout", "300", "php-fpm8.2", "-F", "-y", config};
    if (geteuid() == 0) arguments.push_back("--allow-to-run-as-root");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execvp("timeout", argv.data());
      _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~PhpFpm() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  PhpFpm(const PhpFpm&) = delete;
  PhpFpm& operator=(const PhpFpm&) = delete;
  const fs::path& Socket() const { return socket_; }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
};

TEST(NginxExample, ServesThePublishedFolderAndNothingThroughLinks) {
  if (RunShell("command -v nginx").exitCode != 0) GTEST_SKIP() << "nginx is not installed";
  TempFolder temp("nginx-example");
  WriteGameFolder(temp / "game", {{"a.txt", "first\n"}, {"dir/b c.txt", "second\n"}});
  PublishGameFolder(temp / "game", temp / "server");
  WriteGameFolder(temp.Path(), {{"secret.bz2", "BZh9 secret"}, {"outdir/x.bz2", "BZh9 secret"}});
  fs::create_symlink(temp / "secret.bz2", temp / "server" / "link-out.bz2");
  fs::create_directory_symlink(temp / "outdir", temp / "server" / "dir-out");
  NginxSite site(temp / "nginx", temp / "server");

  struct Case {
    const char* path;
    long status;
    std::string body;  // empty: not checked
  } cases[] = {
      {"files.xml", 200, ReadFileBytes(temp / "server" / "files.xml")},
      {"dir/b%20c.txt.bz2", 200, ReadFileBytes(temp / "server" / "dir" / "b c.txt.bz2")},
      {"link-out.bz2", 404, ""},
      {"dir-out/x.bz2", 404, ""},
      {".publish-state", 404, ""},
      {"./.publish-state", 404, ""},
  };
  CURL* asIs = curl_easy_init();
  curl_easy_setopt(asIs, CURLOPT_PATH_AS_IS, 1L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = HttpGet(site.Url() + c.path, asIs);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_TRUE(reply.body == c.body);
    }
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
  curl_easy_cleanup(asIs);
}

TEST(NginxExample, BatchesRunThroughPhpFpmWithTheOperatorsCaps) {
  if (RunShell("command -v nginx && command -v php-fpm8.2").exitCode != 0)
    GTEST_SKIP() << "nginx or php-fpm8.2 is not installed";
  TempFolder temp("nginx-fpm");
  WriteGameFolder(temp / "game", {{"a.txt", "first\n"}, {"b.txt", "second\n"}});
  PublishGameFolder(temp / "game", temp / "server");
  PhpFpm fpm(temp / "fpm");
  ASSERT_TRUE(fs::exists(fpm.Socket()));
  // What the operator does: the example's socket path and one cap set.
  NginxSite site(temp / "nginx", temp / "server",
                 {{"unix:/run/php/php8.2-fpm.sock", "unix:" + fpm.Socket().string()},
                  {"# fastcgi_param LAUNCHER_MAX_NAMES 100000;", "fastcgi_param LAUNCHER_MAX_NAMES 1;"}});
  const auto body = [](const std::string& names) { return "files=" + Escape(Bz2Compress(names)); };

  const HttpReply one = HttpPost(site.Url() + "download.php", body("a.txt.bz2"));
  ASSERT_EQ(one.code, CURLE_OK);
  EXPECT_EQ(one.status, 200);
  EXPECT_TRUE(one.body == ReadFileBytes(temp / "server" / "a.txt.bz2"));
  const HttpReply two = HttpPost(site.Url() + "download.php", body("a.txt.bz2;b.txt.bz2"));
  EXPECT_EQ(two.status, 413);
  EXPECT_EQ(two.body, "more than 1 names\n");
}

}  // namespace
