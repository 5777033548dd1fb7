// PHP's built-in web server on a free loopback port, serving a folder the
// way the nginx example does (tests/support/php_router.php): download.php
// runs as PHP, every other file is sent as plain bytes. Started by the
// constructor, which returns once the server answers (or throws after 10 s),
// and stopped by the destructor (SIGTERM, then SIGKILL after 5 s). When the
// running test has failed, the destructor prints the server's log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

class PhpServer {
 public:
  // `environment`: "NAME=value" entries added to php's environment, where
  // download.php reads its server parameters.
  explicit PhpServer(std::filesystem::path root, std::vector<std::string> environment = {});
  ~PhpServer();
  PhpServer(const PhpServer&) = delete;
  PhpServer& operator=(const PhpServer&) = delete;

  // "http://127.0.0.1:<port>/"
  const std::string& BaseUrl() const { return baseUrl_; }
  int Port() const { return port_; }
  // What the server has written so far: one line per connection and the
  // PHP warnings of download.php.
  std::string Log() const;

 private:
  bool Start();  // false when the port was taken meanwhile
  void Stop();

  std::filesystem::path root_;
  std::vector<std::string> environment_;
  TempFolder scratch_{"php-server"};
  pid_t pid_ = -1;
  int port_ = 0;
  std::string baseUrl_;
};

// A port that was free a moment ago on 127.0.0.1.
int FreeLoopbackPort();
