/*
 * Reads the rules that give game files their kind and applies them to paths. Load reads a file and
 * hands its text to Parse, which keeps the rules in line order and stops at the first bad line
 * with its number. KindOf walks that list, so the order of the lines decides between overlapping
 * patterns. Patterns and paths are both brought to '/' before Match compares them.
 */
#include "tools/publish/publish_rules.h"

#include <algorithm>
#include <sstream>

#include "tools/publish/publish_files.h"
#include "tools/publish/publish_paths.h"

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Backtracking matcher; patterns and paths are short, so its worst case does
// not matter here.
bool Match(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    if (p.substr(0, 3) == "**/") {
      // Zero or more whole folders.
      for (std::size_t i = 0;; ++i) {
        if ((i == 0 || s[i - 1] == '/') && Match(p.substr(3), s.substr(i))) return true;
        if (i == s.size()) return false;
      }
    }
    if (p.substr(0, 2) == "**") {
      // The bound includes s.size(), so "**" may also match nothing or the whole rest.
      for (std::size_t i = 0; i <= s.size(); ++i)
        if (Match(p.substr(2), s.substr(i))) return true;
      return false;
    }
    if (p[0] == '*') {
      for (std::size_t i = 0;; ++i) {
        if (Match(p.substr(1), s.substr(i))) return true;
        if (i == s.size() || s[i] == '/') return false;
      }
    }
    if (s.empty()) return false;
    if (p[0] == '?') {
      if (s[0] == '/') return false;
      std::size_t length = 1;  // one whole UTF-8 character
      while (length < s.size() && IsContinuation(s[length])) ++length;
      p.remove_prefix(1);
      s.remove_prefix(length);
      continue;
    }
    if (p[0] != s[0]) return false;
    p.remove_prefix(1);
    s.remove_prefix(1);
  }
  // The pattern is used up, so the path must be too; "config" does not match "config/game.cfg".
  return s.empty();
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view path) { return Match(pattern, path); }

Result<Rules> Rules::Parse(std::string_view text, const std::string& origin) {
  Rules rules;
  std::istringstream lines{std::string(text)};
  std::string line;
  // Blank and comment lines are counted as well, so the number in a message is the line's place in
  // the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A kind, then the pattern: the rest of the line, so it may hold spaces.
    const std::size_t kindStart = line.find_first_not_of(" \t");
    if (kindStart == std::string::npos || line[kindStart] == '#') continue;
    // A line with a kind and nothing after it has no blank to find; the minimum then makes the
    // line's end the end of the kind.
    const std::size_t kindEnd = std::min(line.find_first_of(" \t", kindStart), line.size());
    const std::string kind = line.substr(kindStart, kindEnd - kindStart);
    const std::size_t patternStart = line.find_first_not_of(" \t", kindEnd);
    // Blanks around the pattern are dropped but those inside stay: "once  my file.cfg " gives the
    // pattern "my file.cfg".
    const std::size_t patternEnd = line.find_last_not_of(" \t");
    const std::string pattern =
        patternStart == std::string::npos ? std::string() : line.substr(patternStart, patternEnd + 1 - patternStart);
    const std::string where = origin + ":" + std::to_string(number) + ": ";
    if (pattern.empty()) return Error{where + "expected a kind and a pattern, as in \"once config/*.cfg\""};
    Rule rule{EntryKind::Critical, ToSlashPath(pattern)};
    if (kind == "critical") {
      rule.kind = EntryKind::Critical;
    } else if (kind == "other") {
      rule.kind = EntryKind::Other;
    } else if (kind == "once") {
      rule.kind = EntryKind::Once;
    } else {
      return Error{where + "unknown kind \"" + kind + "\"; use critical, other or once"};
    }
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

Result<Rules> Rules::Load(const std::filesystem::path& file) {
  const Result<std::string> text = ReadSmallFile(file);
  if (!text) return Error{"rules file: " + text.error()};
  return Parse(text.value(), file.string());
}

EntryKind Rules::KindOf(std::string_view path) const {
  const std::string slashed = ToSlashPath(path);
  for (const Rule& rule : rules_)
    if (GlobMatch(rule.pattern, slashed)) return rule.kind;
  return EntryKind::Critical;
}
