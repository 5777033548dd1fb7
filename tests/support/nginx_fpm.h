// The operators' documented server on loopback: nginx running
// server/nginx.conf.example (its port, root and any further edits an
// operator makes replaced) in front of a published folder, and PHP-FPM
// behind it. Both run in the foreground under `timeout`, start in the
// constructor (which returns once they answer, or after 5 s) and stop in the
// destructor (SIGTERM, then SIGKILL after 5 s).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Whether nginx (and, when asked, php-fpm8.2) can be run here.
bool HaveNginx(bool withPhpFpm);

class PhpFpm {
 public:
  // A pool of `children` static workers on a socket in `folder`.
  PhpFpm(const std::filesystem::path& folder, int children);
  ~PhpFpm();
  PhpFpm(const PhpFpm&) = delete;
  PhpFpm& operator=(const PhpFpm&) = delete;
  const std::filesystem::path& Socket() const { return socket_; }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

class NginxSite {
 public:
  using Edits = std::vector<std::pair<std::string, std::string>>;  // regular expression, replacement
  NginxSite(const std::filesystem::path& folder, const std::filesystem::path& root, const Edits& edits = {});
  ~NginxSite();
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;
  // "http://127.0.0.1:<port>/"
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The edit that points the example's download.php location at `fpm`.
NginxSite::Edits PassTo(const PhpFpm& fpm);
