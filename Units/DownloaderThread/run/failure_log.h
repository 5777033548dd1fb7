// What made a run fail, one line per cause: a transfer's end (libcurl's text,
// the address, the HTTP status, the certificate check), a write the disk
// refused, a way of fetching given up for another. The run adds to it from
// its own thread and from the unpacking pool's; the front-end reads it once
// the run has ended.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TFailureLog {
 public:
  // A server that fails every request must not grow the log without end.
  static constexpr std::size_t kMaxLines = 64;
  static constexpr std::size_t kMaxLineBytes = 1024;

  // Any thread.
  void Add(std::string line);
  [[nodiscard]] std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::size_t dropped_ = 0;
};

// An address as it may be shown: without the user name and password, the
// query and the fragment, which may carry secrets.
[[nodiscard]] std::string AddressForLog(std::string_view url);
