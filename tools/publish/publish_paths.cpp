/*
 * Converts paths between the slash form of the file system and the backslash form of the manifest,
 * and decides whether a path may be published. The checks return text for the operator, where an
 * empty string means there is nothing to object to. Paths are held in UTF-8 and turned into UTF-16
 * for the rules shared with the launcher.
 */
#include "tools/publish/publish_paths.h"

#include <cstdio>

#include "Units/DownloaderThread/list/names.h"
#include "Units/DownloaderThread/list/path_rules.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "platform/strings.h"

std::string ToManifestPath(std::string_view relative) {
  std::string path(relative);
  // Replacing single bytes is correct in UTF-8, where no byte of a longer character equals a slash
  // or a backslash. "bin/game" becomes "bin\game".
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Undoes ToManifestPath exactly only for names without a backslash of their own, which
// WhyNotPublishable refuses.
std::string ToSlashPath(std::string_view manifestPath) {
  std::string path(manifestPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

namespace {

// Strict: the engine's decoder turns every ill-formed sequence (overlong
// forms, surrogates, stray bytes) into U+FFFD, so only valid text survives a
// round trip unchanged.
bool IsValidUtf8(std::string_view text) { return Utf16ToUtf8(Utf8ToUtf16(text)) == text; }

// The launcher refuses such names on every platform; the operator hears
// which name and why.
std::string WhyWindowsCannotHold(std::u16string_view path) {
  const NameCheck check = FindNameFault(path);
  // `at` and `length` count UTF-16 units, so the part is cut from the wide path before it is
  // converted.
  const std::string name = Utf16ToUtf8(path.substr(check.at, check.length));
  switch (check.fault) {
    case NameFault::None:
      break;
    case NameFault::Character: {
      // A control character would be invisible or disturb the terminal, so it is shown by its code
      // instead: a tab as 0x09.
      if (static_cast<unsigned char>(name[0]) >= 0x20)
        return "a name contains \"" + name + "\", which Windows does not allow in names";
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(name[0]));
      return std::string("a name contains the control character ") + code + ", which Windows does not allow in names";
    }
    case NameFault::DeviceName:
      return "\"" + name + "\" is a device name on Windows (CON, PRN, AUX, NUL, COM or LPT and a digit), "
             "with or without an extension";
    case NameFault::TrailingDotOrBlank:
      return "the name \"" + name + "\" ends in a dot or a blank, which Windows drops";
    case NameFault::LaunchersOwn:
      return "\"" + name + "\" is the launcher's own folder of temporaries on Windows, in any case";
  }
  return {};
}

}  // namespace

// The order of the checks matters. Invalid UTF-8 must go first, since converting it would change
// the text, and backslashes must be found before ToManifestPath makes them look like folder
// separators. The first objection found is the one returned.
std::string WhyNotPublishable(std::string_view relative) {
  if (!IsValidUtf8(relative)) return "the path is not valid UTF-8";
  if (relative.find(';') != std::string_view::npos)
    return "the path contains \";\", the separator of download.php's name list, which has no escape";
  if (relative.find('\\') != std::string_view::npos)
    return "a name contains a backslash, which the launcher reads as a folder separator";
  const std::u16string wide = Utf8ToUtf16(ToManifestPath(relative));
  if (const std::string why = WhyWindowsCannotHold(wide); !why.empty()) return why;
  if (!IsPathAccepted(wide)) return "the launcher rejects the path (absolute, a drive or a \"..\" segment)";
  if (wide.size() >= kFromUtf8MaxUnits)
    return "the path has " + std::to_string(wide.size()) + " UTF-16 units; the launcher takes fewer than " +
           std::to_string(kFromUtf8MaxUnits);
  // A separate limit from the one above, because the two counts differ: é is one UTF-16 unit but
  // two bytes. In both, a length equal to the limit is already too long.
  if (relative.size() >= kToUtf8MaxBytes)
    return "the path has " + std::to_string(relative.size()) + " bytes in UTF-8; the launcher takes fewer than " +
           std::to_string(kToUtf8MaxBytes);
  return {};
}

std::string LongPathWarning(const std::vector<std::string>& manifestPaths) {
  constexpr std::size_t kLong = LongestPathOfAFullBatch();
  std::size_t count = 0;
  const std::string* longest = nullptr;
  for (const std::string& path : manifestPaths) {
    // Lengths are UTF-8 bytes, and a path of exactly kLong bytes still fits a full batch.
    if (path.size() <= kLong) continue;
    ++count;
    // Points into the caller's vector, which saves copying. The strict comparison keeps the first
    // of several equally long paths.
    if (!longest || path.size() > longest->size()) longest = &path;
  }
  if (count == 0) return {};
  return std::to_string(count) + (count == 1 ? " path is" : " paths are") + " longer than " + std::to_string(kLong) +
         " bytes, the longest " + std::to_string(longest->size()) + " bytes (\"" + PrintablePath(ToSlashPath(*longest)) +
         "\"): launchers fetch fewer such files in one request, to keep it under " +
         std::to_string(kBatchMaxBody >> 20) + " MiB, so their updates take more requests; shorter names avoid that";
}

// For messages: passes readable text through and writes other bytes as \xNN, so any input, even
// invalid UTF-8, can be printed. A backslash already in the input is not marked, so the result
// cannot be converted back with certainty.
std::string PrintablePath(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Take the longest valid character at i, else escape one byte.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The first byte gives the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. Bytes from
    // 0x80 to 0xC1 and above 0xF4 cannot start a character; they keep length 1 and fail the
    // validity test below.
    if (lead >= 0xC2 && lead <= 0xF4) length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view piece = bytes.substr(i, length);
    // At the end of the text substr returns fewer bytes than asked, and the size test catches
    // that: a lone 0xC3 at the end is escaped as \xC3.
    if (lead >= 0x20 && lead != 0x7F && (lead < 0x80 || (piece.size() == length && IsValidUtf8(piece)))) {
      out += piece;
      i += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
      out += escaped;
      // Moves on by one byte, not by `length`, so a valid character right after a broken one is
      // still recognised.
      ++i;
    }
  }
  return out;
}
