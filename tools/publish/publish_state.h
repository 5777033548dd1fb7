// The publish tool's memory of the previous run, kept beside files.xml in
// the hidden file ".publish-state": for each published path, the game file's
// size and modification time, its digest and the size of its object. A file
// whose size and time are unchanged is not read again.
//
// Text, one record a line: size, time in nanoseconds, digest, object size,
// then the path counted in bytes ("<bytes>:<path>"), so any name survives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

inline constexpr const char* kStateFileName = ".publish-state";

struct StateRecord {
  int64_t size = 0;
  int64_t mtime = 0;
  std::string hash;
  int64_t objectSize = 0;
  bool operator==(const StateRecord&) const = default;
};

using PublishState = std::map<std::string, StateRecord>;  // by manifest path

std::string StateText(const PublishState& state);
// A damaged text gives an empty state: every file is then checked by digest.
PublishState ParseState(std::string_view text);
