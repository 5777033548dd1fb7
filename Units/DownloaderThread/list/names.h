// Names Windows cannot hold. The launcher refuses them on every platform, so
// that a list installs the same files wherever it runs: a device name opens
// the device (NUL swallows the file, COM1 waits forever), ":" writes an
// alternate data stream, a trailing dot or blank is dropped, and two names
// that differ only in case are one file. The folder that holds the
// launcher's temporaries on Windows is refused under any case, so that no
// list names it or anything in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class NameFault {
  None,
  Character,           // < > : " | ? * or a control character
  DeviceName,          // CON, PRN, AUX, NUL, COM0-9, LPT0-9 ... with or without an extension
  TrailingDotOrBlank,  // Windows drops them, so "a." and "a" are one file
  LaunchersOwn,        // kTemporariesFolder, in any case
};

// The first fault of a path's names (either slash separates them), with the
// offending character or name as [at, at + length). "." and ".." names are
// left to the path rules.
struct NameCheck {
  NameFault fault = NameFault::None;
  std::size_t at = 0;
  std::size_t length = 0;
};
[[nodiscard]] NameCheck FindNameFault(std::u16string_view path);
// The same over the bytes of an all-ASCII path.
[[nodiscard]] NameCheck FindNameFault(std::string_view asciiPath);

// A UTF-16 unit in upper case as NTFS compares names: Unicode's simple
// upper-case mapping, one unit at a time (surrogates stay as they are).
char16_t UpcaseUnit(char16_t unit);
// A UTF-8 text in that case; ill-formed bytes come back as U+FFFD.
std::string UpcaseUtf8(std::string_view text);
