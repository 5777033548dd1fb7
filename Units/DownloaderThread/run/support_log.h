// The support log an operator may stamp into the window's launcher: one
// file beside data.dat that a player can send when something fails, with a
// line for each request, answer, retry, box, cause and outcome. The
// previous run's file is kept under a second name; the file never grows
// past kMaxBytes (its first part is kept, since the first failure is the
// one that explains the rest). The routine lines (requests, answers,
// retries: one each a file when a server has no batches) stop earlier, at
// kRoutineBytes, so that the causes, boxes and outcome of a long run still
// fit after them. Lines must carry nothing secret: addresses go
// through AddressForLog, keys and a player's input never get here.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.h"

inline constexpr char16_t kSupportLogName[] = u"launcher-log.txt";
inline constexpr char16_t kSupportLogOldName[] = u"launcher-log.old.txt";

class TSupportLog {
 public:
  static constexpr std::size_t kMaxBytes = 1 << 20;
  static constexpr std::size_t kRoutineBytes = kMaxBytes - (64 << 10);
  static constexpr std::size_t kMaxLineBytes = 2048;
  static constexpr std::string_view kFullNote = "log full: later lines left out\n";
  static constexpr std::string_view kRoutineFullNote =
      "log nearly full: later requests, answers and retries left out\n";

  // Main thread, at start-up: moves the last run's file (or a link standing
  // at its name: moved, never followed) to the old name, replacing it, and
  // creates a new file that no link stands in for. Returns 0 or the error
  // number; on an error nothing is ever written.
  [[nodiscard]] int Open(const std::u16string& folder);
  bool IsOpen() const { return file_.IsOpen(); }

  // Any thread: one line "YYYY-MM-DDTHH:MM:SSZ kind: text", whole (control
  // characters in the text become blanks, an overlong one is cut). Does
  // nothing when the log is not open.
  void Write(std::string_view kind, std::string_view text);
  void Close();

 private:
  std::mutex mutex_;
  TFileHandle file_;
  std::size_t written_ = 0;
  bool routineFull_ = false;
  bool full_ = false;
};
