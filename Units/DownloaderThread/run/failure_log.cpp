#include "Units/DownloaderThread/run/failure_log.h"

void TFailureLog::Add(std::string line) {
  if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
  std::lock_guard<std::mutex> hold(mutex_);
  if (lines_.size() < kMaxLines) {
    lines_.push_back(std::move(line));
  } else {
    ++dropped_;
  }
}

std::vector<std::string> TFailureLog::Lines() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> lines = lines_;
  if (dropped_ > 0) lines.push_back(std::to_string(dropped_) + " more causes left out");
  return lines;
}

std::string AddressForLog(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  const std::size_t scheme = rest.find("://");
  const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t hostEnd = std::min(rest.find('/', hostStart), rest.size());
  const std::size_t at = rest.substr(hostStart, hostEnd - hostStart).rfind('@');
  if (at == std::string_view::npos) return std::string(rest);
  return std::string(rest.substr(0, hostStart)).append(rest.substr(hostStart + at + 1));
}
