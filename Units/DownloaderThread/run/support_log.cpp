/*
 * Keeps a size-capped text log that several threads may write to. Open sets the previous file
 * aside and resets the counters, Write adds stamped lines until a cap or a failed write stops it,
 * and one mutex guards the file and its counters across these calls.
 */
#include "Units/DownloaderThread/run/support_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

std::string UtcStamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

bool IsRoutine(std::string_view kind) { return kind == "request" || kind == "answer" || kind == "retry"; }

}  // namespace

int TSupportLog::Open(const std::u16string& folder) {
  std::lock_guard hold(mutex_);
  file_.Close();
  written_ = 0;
  routineFull_ = false;
  full_ = false;
  const std::u16string path = folder + kSupportLogName;
  // ENOENT only means there is no earlier log to move.
  if (const int moved = RenameFile(path, folder + kSupportLogOldName); moved != 0 && moved != ENOENT) {
    // Whatever stands there cannot be moved: never write into it.
    return moved;
  }
  file_ = TFileHandle::CreateNew(path);
  return file_.IsOpen() ? 0 : file_.Error();
}

void TSupportLog::Write(std::string_view kind, std::string_view text) {
  std::string line = UtcStamp();
  line.append(" ").append(kind).append(": ");
  // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and so blank.
  for (char c : text.substr(0, kMaxLineBytes)) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
  line.push_back('\n');
  std::lock_guard hold(mutex_);
  if (!file_.IsOpen() || full_) return;
  if (IsRoutine(kind)) {
    if (routineFull_) return;
    // Room for the note is counted in advance, so the note itself ends within the 983040 bytes. It
    // replaces the first line that does not fit, and the flag keeps it from repeating.
    if (written_ + line.size() + kRoutineFullNote.size() > kRoutineBytes) {
      routineFull_ = true;
      line.assign(kRoutineFullNote);
    }
  } else if (written_ + line.size() + kFullNote.size() > kMaxBytes) {
    // From here on every kind is dropped, routine or not.
    full_ = true;
    line.assign(kFullNote);
  }
  // A log that cannot be written is given up: the run goes on without it.
  if (!file_.Write(line.data(), line.size())) {
    file_.Close();
    return;
  }
  written_ += line.size();
}

void TSupportLog::Close() {
  std::lock_guard hold(mutex_);
  file_.Close();
}
