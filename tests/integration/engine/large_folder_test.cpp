// A large mixed game folder, published and served by the real PHP server,
// fetched byte for byte: files over 10 MiB one by one, the rest in batches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/integration/engine/run_harness.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "Units/DownloaderThread_codec.h"

namespace {

// About 1 GiB unless LAUNCHER_LARGE_FOLDER_MIB says otherwise.
std::size_t TargetBytes() {
  const char* mib = std::getenv("LAUNCHER_LARGE_FOLDER_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024) * 1024 * 1024;
}

TEST_F(RunTest, LargeMixedFolderArrivesByteForByte) {
  TempFolder sources("large");
  std::vector<GameFile> files;
  std::size_t total = 0, seed = 1;
  const std::size_t target = TargetBytes();
  // A fifth in large files, the rest in small and middling ones.
  while (total < target / 5) {
    files.push_back({"big/pack" + std::to_string(seed) + ".pak", GeneratedContent(40 * 1024 * 1024, seed)});
    total += files.back().content.size();
    ++seed;
  }
  while (total < target) {
    const std::size_t size = 1024 + (seed * 7919) % (3 * 1024 * 1024);
    files.push_back({"data/d" + std::to_string(seed % 13) + "/f" + std::to_string(seed) + ".dat",
                     GeneratedContent(size, static_cast<uint32_t>(seed))});
    total += size;
    ++seed;
  }
  WriteGameFolder(sources / "game", files);
  const auto published = std::chrono::steady_clock::now();
  PublishGameFolder(sources / "game", sources / "server");
  PhpServer php(sources / "server");

  const auto start = std::chrono::steady_clock::now();
  const RunOutcome out = Run(php.BaseUrl());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out.status, u"You may start the game");
  std::size_t wrong = 0;
  for (const auto& f : files) {
    if (Md5Hex(ReadLocal(f.path)) != Md5Hex(f.content)) ++wrong;
    std::string().swap(const_cast<GameFile&>(f).content);  // keep memory flat
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(Temporaries().empty());
  std::printf("%zu files, %.0f MiB: published in %.1f s, fetched in %.1f s\n", files.size(),
              static_cast<double>(total) / 1048576,
              std::chrono::duration<double>(start - published).count(), seconds);
}

}  // namespace
