// The status line: the entries of the window's string list a run shows, and
// how an entry and its argument make the shown line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TStringList;

// The status indices the run shows (entries of the window's string list).
enum StatusIndex : int32_t {
  stCheckingFiles = 1,
  stCouldNotUpdate = 3,
  stDownloadingFile = -4,
  stMayStartGame = 6,
  stUpToDate = 7,
  stDownloadingList = 8,
  stResumingFile = -11,
};

// The entry of the window's string list that a status index shows (entry n
// for n and -n). A string table made before the resumed download's entry
// shows that line with the downloading entry.
const std::u16string& StatusEntry(const TStringList& strings, int32_t index);

// The entry with its first "%s" replaced by the argument; an entry without
// "%s" followed directly by the argument.
std::u16string ComposeStatus(std::u16string_view entry, std::u16string_view argument);
// The inverse: the argument recovered from a shown line.
std::u16string StatusArgument(std::u16string_view shown, std::u16string_view entry);
