/*
 * Turns a status index into its string-list entry, joins that with an argument, and recovers the
 * argument from a shown line.
 */
#include "Units/DownloaderThread/run/status.h"

#include "forms/stringlist.h"

const std::u16string& StatusEntry(const TStringList& strings, int32_t index) {
  int32_t entry = index < 0 ? -index : index;
  // The entry is positive by now: -11 became 11, and a table of 11 strings (0 to 10) falls back to
  // 4.
  if (entry == -stResumingFile && strings.Count() <= entry) entry = -stDownloadingFile;
  return strings.Strings(entry);
}

std::u16string ComposeStatus(std::u16string_view entry, std::u16string_view argument) {
  std::u16string text(entry);
  const auto placeholder = text.find(u"%s");
  if (placeholder == std::u16string::npos)
    text += argument;
  else
    text.replace(placeholder, 2, argument);
  return text;
}

std::u16string StatusArgument(std::u16string_view shown, std::u16string_view entry) {
  const auto placeholder = entry.find(u"%s");
  const std::size_t p = placeholder == std::u16string_view::npos ? entry.size() : placeholder;
  // Past the end, substr would throw.
  return shown.size() < p ? std::u16string() : std::u16string(shown.substr(p));
}
