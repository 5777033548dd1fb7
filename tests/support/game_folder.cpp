/*
 * Builds repeatable test data: GeneratedContent makes the bytes, WriteGameFolder puts them on
 * disk, and PublishGameFolder turns that folder into a server folder. Failures to write or publish
 * are thrown, so a test stops at its setup instead of failing later for another reason.
 */
#include "tests/support/game_folder.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::string GeneratedContent(std::size_t size, uint32_t seed) {
  static const char* const kWords[] = {"map ", "texture ", "sound ", "level ", "player ", "0x1F ", "\n", "data "};
  std::string text;
  text.reserve(size + 16);
  uint32_t state = seed * 2654435761u + 1;
  // Unsigned overflow wraps, so a seed gives the same text on every platform. Top four bits of 0,
  // 1 or 2 give a noise byte, otherwise three bits pick a word: seed 0 first yields 1015568748,
  // whose top bits are 3 and whose word index is 0, "map ".
  while (text.size() < size) {
    state = state * 1664525u + 1013904223u;
    if ((state >> 28) < 3) {
      text.push_back(static_cast<char>(state >> 16));  // noise
    } else {
      text += kWords[(state >> 20) & 7];
    }
  }
  // The last word may run past the requested size, so the excess is cut.
  text.resize(size);
  return text;
}

void WriteGameFolder(const std::filesystem::path& folder, const std::vector<GameFile>& files) {
  for (const GameFile& file : files) {
    const std::filesystem::path target = folder / file.path;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
  }
  // Makes the folder exist even when the list of files is empty.
  std::filesystem::create_directories(folder);
}

PublishSummary PublishGameFolder(const std::filesystem::path& game, const std::filesystem::path& server,
                                 PublishOptions options) {
  options.gameFolder = game;
  options.serverFolder = server;
  // The tests need patches, not the smallest ones: zstd's fastest level.
  options.patchLevel = 1;
  if (!options.timestamp) {
    const Result<std::optional<PreviousManifest>> previous = ReadPreviousManifest(server / "files.xml");
    // A previous timestamp of 5 gives 6; a manifest that is absent or cannot be read gives 1.
    options.timestamp = previous && previous.value() ? previous.value()->timestamp + 1 : 1;
  }
  const Result<PublishSummary> published = Publish(options);
  if (!published) throw std::runtime_error("publish failed: " + published.error());
  return published.value();
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  bytes << in.rdbuf();
  return bytes.str();
}
