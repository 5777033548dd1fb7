// What a cut download notes beside its kept temporary for the next run: the
// object the temporary is part of, where it can go on, and the digest of the
// bytes before that point. It is read back as untrusted input: bounded,
// every field checked, and never more than a hint, since the whole file's
// MD5 decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Units/DownloaderThread/list/entry.h"
#include "Units/DownloaderThread/resume/resume_point.h"

struct ResumeState {
  Md5Digest hash{};       // the entry's, as the list gave it
  int64_t size = 0;       // its object's listed size
  int64_t unpacked = File::kUnknownLength;  // its listed unpacked length
  ResumePoint point;
  Md5Digest prefix{};     // of the temporary's first point.unpacked bytes

  // Whether it is a state of this entry's object, as the list names it now.
  bool IsOf(const File& entry) const {
    return hash == entry.hash && size == entry.size && unpacked == entry.unpackedLength;
  }
};

// A state file is never longer than this.
inline constexpr std::size_t kResumeStateMaxBytes = 512;

std::string ResumeStateText(const ResumeState& state);
// False for anything but a text ResumeStateText could have written for a
// state that makes sense: a point after the first block, inside the object.
[[nodiscard]] bool ReadResumeState(std::string_view text, ResumeState& state);

// Writes the state to `path` (ResumeStatePath of its target), replacing
// whatever stands there, never through a link. False when it could not be
// written: the next run then fetches the object whole.
bool SaveResumeState(const std::string& path, const ResumeState& state);
// The state at `path`, when there is a file there that reads back as one.
[[nodiscard]] bool LoadResumeState(const std::string& path, ResumeState& state);
