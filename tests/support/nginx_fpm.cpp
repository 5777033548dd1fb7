/*
 * Runs real nginx and PHP-FPM processes for tests, each from a configuration written into a folder
 * the test supplies. Both constructors write the configuration, start the server as a child
 * process and wait for it to come up; the destructors stop it. PassTo links the two by producing
 * the edit that points the site at a PhpFpm socket, so the PhpFpm has to exist before the
 * NginxSite that uses it.
 */
#include "tests/support/nginx_fpm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/php_server.h"
#include "tests/support/shell_command.h"

namespace fs = std::filesystem;

namespace {

pid_t SpawnUnderTimeout(std::vector<std::string> arguments) {
  // The timeout command ends a server after 600 seconds even if the test never stops it, with a
  // kill 5 seconds later if it ignores the first signal.
  arguments.insert(arguments.begin(), {"timeout", "--kill-after=5", "600"});
  std::vector<char*> argv;
  // These pointers refer to the strings in arguments, so the vector must not change before execvp.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp("timeout", argv.data());
    // _exit leaves the child without running the exit handlers and buffer flushes inherited from
    // the test process.
    _exit(127);
  }
  return pid;
}

bool Answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

template <typename Ready>
void WaitUntil(Ready ready) {
  // Gives up after 200 waits of 25 ms, about 5 seconds, without reporting it; a server that failed
  // to start shows up in the test's first request.
  for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

}  // namespace

bool HaveNginx(bool withPhpFpm) {
  return RunShell(withPhpFpm ? "command -v nginx && command -v php-fpm8.2" : "command -v nginx").exitCode == 0;
}

PhpFpm::PhpFpm(const fs::path& folder, int children) : socket_(folder / "php-fpm.sock") {
  fs::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server reads it.
  std::ofstream(folder / "php-fpm.conf") << "[global]\nerror_log = " << (folder / "php-fpm.log").string()
                                         << "\ndaemonize = no\n[launcher]\nlisten = " << socket_.string()
                                         << "\nlisten.mode = 0666\npm = static\npm.max_children = " << children
                                         << "\n";
  std::vector<std::string> arguments = {"php-fpm8.2", "-F", "-y", (folder / "php-fpm.conf").string()};
  // PHP-FPM refuses to run its pool as root without this option.
  if (geteuid() == 0) arguments.push_back("--allow-to-run-as-root");
  pid_ = SpawnUnderTimeout(arguments);
  WaitUntil([&] { return fs::exists(socket_); });
}

PhpFpm::~PhpFpm() { StopChild(pid_); }

NginxSite::NginxSite(const fs::path& folder, const fs::path& root, const Edits& edits) : port_(FreeLoopbackPort()) {
  std::ifstream in(LAUNCHER_NGINX_EXAMPLE);
  std::stringstream example;
  example << in.rdbuf();
  std::string site = std::regex_replace(example.str(), std::regex("listen 80;"),
                                        "listen 127.0.0.1:" + std::to_string(port_) + ";");
  site = std::regex_replace(site, std::regex("root /srv/launcher/published;"), "root " + root.string() + ";");
  // The edits run in order, after the port and root are set, each on the result of the one before.
  // Patterns are regular expressions and "$" is special in replacements; a pattern that matches
  // nothing changes nothing.
  for (const auto& [pattern, replacement] : edits) site = std::regex_replace(site, std::regex(pattern), replacement);
  for (const char* sub : {"logs", "temp"}) fs::create_directories(folder / sub);
  // nginx resolves relative includes against the folder of its configuration file, so the
  // parameters are copied next to it.
  fs::copy_file("/etc/nginx/fastcgi_params", folder / "fastcgi_params", fs::copy_options::overwrite_existing);
  const std::string f = folder.string();
  std::ofstream(folder / "nginx.conf")
      << (geteuid() == 0 ? "user root;\n" : "") << "daemon off; master_process off; worker_processes 1;\n"
      << "pid " << f << "/nginx.pid; error_log " << f << "/logs/error.log;\n"
      << "events { worker_connections 512; }\n"
      << "http {\n  access_log off;\n"
      << "  client_body_temp_path " << f << "/temp/body; proxy_temp_path " << f << "/temp/proxy;\n"
      << "  fastcgi_temp_path " << f << "/temp/fcgi; uwsgi_temp_path " << f << "/temp/uwsgi; scgi_temp_path " << f
      << "/temp/scgi;\n"
      << site << "}\n";
  pid_ = SpawnUnderTimeout({"nginx", "-q", "-p", f, "-e", f + "/logs/error.log", "-c", f + "/nginx.conf"});
  WaitUntil([&] { return Answers(port_); });
}

NginxSite::~NginxSite() { StopChild(pid_); }

NginxSite::Edits PassTo(const PhpFpm& fpm) {
  return {{"unix:/run/php/php8.2-fpm.sock", "unix:" + fpm.Socket().string()}};
}
