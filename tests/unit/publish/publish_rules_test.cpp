/*
 * Checks how the operator's rules give a file its kind: Rules::Parse reads lines of a kind and a
 * pattern, and KindOf returns the kind of the first line that matches. Patterns are written with
 * slashes, while KindOf is given manifest paths with backslashes.
 */
#include "tools/publish/publish_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"a.txt", "a.txt", true},
      {"a.txt", "b/a.txt", false},
      {"*.cfg", "game.cfg", true},
      {"*.cfg", "config/game.cfg", false},  // * stays within a name
      {"config/*.cfg", "config/game.cfg", true},
      {"**.cfg", "config/deep/game.cfg", true},
      {"**/*.cfg", "game.cfg", true},  // "**/" also matches no folder
      {"**/*.cfg", "a/b/game.cfg", true},
      {"music/**", "music/a/b.ogg", true},
      {"music/**", "musicbox/a.ogg", false},
      {"?.txt", "\xC3\xA9.txt", true},  // ? takes a whole character
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},
      {"My Maps/*", "My Maps/x y.map", true},
      {"*.CFG", "game.cfg", false},  // case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

TEST(Rules, FirstMatchingLineWinsAndTheRestIsCritical) {
  const Result<Rules> rules = Rules::Parse(
      "# comment\n"
      "once   config/*.cfg\r\n"
      "\n"
      "other  music/**\n"
      "critical  music/theme.ogg\n"  // comes too late: music/** already matched
      "other  My Maps/*\n",
      "rules");
  ASSERT_TRUE(rules) << rules.error();
  struct Case {
    const char* path;
    EntryKind kind;
  } cases[] = {
      {"config\\game.cfg", EntryKind::Once},
      {"music\\theme.ogg", EntryKind::Other},
      {"My Maps\\a.map", EntryKind::Other},
      {"bin\\game", EntryKind::Critical},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.value().KindOf(c.path), c.kind) << c.path;
  // Without rules everything is critical.
  EXPECT_EQ(Rules().KindOf("anything"), EntryKind::Critical);
}

TEST(Rules, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"once a\nsometimes b\n", "r.txt:2: unknown kind \"sometimes\"; use critical, other or once"},
      {"\n\nonce\n", "r.txt:3: expected a kind and a pattern, as in \"once config/*.cfg\""},
  };
  for (const auto& c : cases) {
    const Result<Rules> rules = Rules::Parse(c.text, "r.txt");
    ASSERT_FALSE(rules);
    EXPECT_EQ(rules.error(), c.error);
  }
}

}  // namespace
