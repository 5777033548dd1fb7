// The rules file: which game files are `critical`, which are other entries
// and which are `once` (owned by the game after the first install).
//
//   # the first line whose pattern matches wins; files no line matches are critical
//   once      config/*.cfg
//   other     music/**
//   critical  **
//
// A line is a kind and a pattern, the rest of the line (it may hold spaces).
// Patterns match the whole path relative to the game folder, with '/' (or
// '\') between folders: `*` matches within one name, `**` across folders
// ("**/" also matches no folder at all), `?` matches one character of a name.
// Matching is case-sensitive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/publish/publish_result.h"

enum class EntryKind { Critical, Other, Once };

bool GlobMatch(std::string_view pattern, std::string_view path);

class Rules {
 public:
  // No rules: every file is critical.
  Rules() = default;
  // `origin` names the text in error messages ("rules.txt:3: ...").
  static Result<Rules> Parse(std::string_view text, const std::string& origin);
  static Result<Rules> Load(const std::filesystem::path& file);

  // The path in either separator form.
  EntryKind KindOf(std::string_view path) const;

 private:
  struct Rule {
    EntryKind kind;
    std::string pattern;
  };
  std::vector<Rule> rules_;
};
