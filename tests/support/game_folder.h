// Test data: a generated game folder, published into a server folder with
// the publish tool's library, ready for PhpServer.
//
//   TempFolder temp;
//   WriteGameFolder(temp / "game", {{"a.txt", "hello"}, {"data/b c.bin", GeneratedContent(5000, 1)}});
//   PublishSummary published = PublishGameFolder(temp / "game", temp / "server");
//   PhpServer server(temp / "server");
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/publish/publish.h"

struct GameFile {
  std::string path;  // relative, '/' between folders, UTF-8
  std::string content;
};

// `size` bytes that depend only on `seed`: words of a small vocabulary mixed
// with noise, so bzip2 packs them about as well as real game data.
std::string GeneratedContent(std::size_t size, uint32_t seed);

// Creates the folders and files (replacing files that exist).
void WriteGameFolder(const std::filesystem::path& folder, const std::vector<GameFile>& files);

// Publishes quietly with a timestamp that depends only on the server folder
// (the previous manifest's + 1, or 1), unless `options` fixes one, and
// patches at zstd's fastest level; throws std::runtime_error with the tool's message on failure.
// The summary lists the manifest's entries: path, hash, size of the object.
PublishSummary PublishGameFolder(const std::filesystem::path& game, const std::filesystem::path& server,
                                 PublishOptions options = {});

// The bytes of a file, for comparisons.
std::string ReadFileBytes(const std::filesystem::path& file);
