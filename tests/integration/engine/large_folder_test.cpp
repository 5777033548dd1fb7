// A large mixed game folder, published and served by the real PHP server,
// fetched byte for byte: objects over 10 MiB one by one, the rest in several
// batches.
//
// LAUNCHER_LARGE_FOLDER_MIB sets the folder's size: 128 MiB unless set, the
// test command's run; docs/reliability.md gives the 1 GiB campaign's command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/integration/engine/run_harness.h"
#include "tests/support/game_folder.h"
#include "tests/support/php_server.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

std::size_t TargetBytes() {
  const char* mib = std::getenv("LAUNCHER_LARGE_FOLDER_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 128) * 1024 * 1024;
}

// Bytes bzip2 cannot pack, as in compressed textures, sounds and videos.
std::string IncompressibleContent(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 4) {
    const uint32_t word = random();
    std::memcpy(&bytes[i], &word, std::min<std::size_t>(4, size - i));
  }
  return bytes;
}

// From 1 KiB to 3 MiB, spread evenly over the powers of two between: many
// small files, fewer middling and large ones, as in a game's data folders.
std::size_t MixedSize(std::size_t seed) {
  const double fraction = static_cast<uint32_t>(seed * 2654435761u) / 4294967296.0;
  return static_cast<std::size_t>(std::exp2(10 + fraction * std::log2(3.0 * 1024)));
}

TEST_F(RunTest, LargeMixedFolderArrivesByteForByte) {
  TempFolder sources("large");
  std::vector<GameFile> files;
  std::size_t total = 0, seed = 1;
  const std::size_t target = TargetBytes();
  // A fifth in large files: incompressible ones whose objects pass 10 MiB
  // (each fetched by a request of its own) by turns with packs that bzip2
  // shrinks into a batch's object of many blocks.
  for (int i = 0; total < target / 5; ++i, ++seed) {
    const bool ownRequest = i % 2 == 0;
    const std::string name = (ownRequest ? "big/movie" : "big/pack") + std::to_string(seed);
    files.push_back({name + (ownRequest ? ".bik" : ".pak"),
                     ownRequest ? IncompressibleContent(kLargeFile + 512 * 1024, static_cast<uint32_t>(seed))
                                : GeneratedContent(std::min<std::size_t>(40 * 1024 * 1024, target / 10), seed)});
    total += files.back().content.size();
  }
  // The rest in small and middling files, every other one incompressible.
  for (; total < target; ++seed) {
    const std::size_t size = MixedSize(seed);
    const uint32_t contentSeed = static_cast<uint32_t>(seed);
    files.push_back({"data/d" + std::to_string(seed % 13) + "/f" + std::to_string(seed) + ".dat",
                     seed % 2 ? GeneratedContent(size, contentSeed) : IncompressibleContent(size, contentSeed)});
    total += size;
  }
  WriteGameFolder(sources / "game", files);
  const auto published = std::chrono::steady_clock::now();
  const PublishSummary summary = PublishGameFolder(sources / "game", sources / "server");
  PhpServer php(sources / "server");

  // The folder must reach what the test is for, whatever size it is given:
  // objects fetched alone, and at least three batches. A batch closes once
  // it holds more than the budget, so two batches hold at most twice the
  // budget plus twice the largest object in them.
  std::size_t alone = 0;
  int64_t batched = 0, largestBatched = 0;
  for (const auto& entry : summary.entries) {
    if (entry.size > kLargeFile) {
      ++alone;
    } else {
      batched += entry.size;
      largestBatched = std::max(largestBatched, entry.size);
    }
  }
  ASSERT_GE(alone, 1u) << "no object over 10 MiB";
  ASSERT_GT(batched, 2 * (int64_t{kBatchBudget} + largestBatched))
      << "fewer than three batches: LAUNCHER_LARGE_FOLDER_MIB is too small";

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
  std::printf("%zu files, %.0f MiB, %zu objects alone, %.0f MiB in batches: published in %.1f s, fetched in %.1f s\n",
              files.size(), static_cast<double>(total) / 1048576, alone, static_cast<double>(batched) / 1048576,
              std::chrono::duration<double>(start - published).count(), seconds);
}

}  // namespace
