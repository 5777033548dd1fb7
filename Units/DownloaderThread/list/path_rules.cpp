#include "Units/DownloaderThread/list/path_rules.h"

#include "Units/DownloaderThread/list/names.h"

namespace {

// The path rules over UTF-16 units or, for an all-ASCII path, its bytes
// (the same characters). Names Windows cannot hold count as leaving the
// folder: they would not name a file of the game folder there.
template <typename Char>
bool PathRulesAccept(std::basic_string_view<Char> path) {
  const auto separator = [](Char c) { return c == Char('\\') || c == Char('/'); };
  if (path.empty()) return true;
  if (separator(path[0])) return false;                      // root, and so every absolute form
  if (path.size() >= 2 && path[1] == Char(':')) return false;  // drive
  // Only a ".." segment is left; most paths have no two dots in a row.
  constexpr Char kTwoDots[] = {Char('.'), Char('.'), Char(0)};
  for (auto at = path.find(kTwoDots); at != path.npos; at = path.find(kTwoDots, at + 1)) {
    if ((at == 0 || separator(path[at - 1])) && (at + 2 == path.size() || separator(path[at + 2]))) return false;
  }
  return FindNameFault(path).fault == NameFault::None;
}

}  // namespace

bool IsPathAccepted(std::u16string_view path) { return PathRulesAccept(path); }
bool IsPathAccepted(std::string_view asciiPath) { return PathRulesAccept(asciiPath); }
