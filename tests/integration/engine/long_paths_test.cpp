// A game of long paths, published and served by the real PHP server with its
// default post_max_size (8M): the batches' request bodies stay under it.
#include <gtest/gtest.h>

#include <iterator>

#include "tests/integration/engine/run_harness.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"

namespace {

// A path of five names (four folders) and 1,200 bytes, drawn from `random`:
// bzip2 shrinks such names little, so 4,000 of them in one batch make a body
// of about 9 MB.
std::string LongPath(uint32_t& random) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()+,-=[]_~!";
  std::string path;
  for (const std::size_t length : {240, 240, 240, 240, 236}) {
    if (!path.empty()) path += '/';
    for (std::size_t k = 0; k < length; ++k) {
      random = random * 1664525u + 1013904223u;
      path += kAlphabet[(random >> 16) % (std::size(kAlphabet) - 1)];
    }
  }
  return path;
}

TEST_F(RunTest, LongPathsArriveUnderPhpsDefaultBodyLimit) {
  TempFolder sources("long-paths");
  std::vector<GameFile> files;
  uint32_t random = 7;
  for (int i = 0; i < 4000; ++i) files.push_back({LongPath(random), "file " + std::to_string(i) + "\n"});
  ASSERT_EQ(files.front().path.size(), 1200u);
  WriteGameFolder(sources / "game", files);
  PublishGameFolder(sources / "game", sources / "server");
  PhpServer php(sources / "server");

  const RunOutcome out = Run(php.BaseUrl());
  EXPECT_EQ(out.status, u"You may start the game");
  EXPECT_TRUE(out.boxes.empty());
  std::size_t wrong = 0;
  for (const GameFile& f : files) wrong += ReadLocal(f.path) != f.content;
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(Temporaries().empty());
}

}  // namespace
