// The game files to publish: every file under the game folder, with the
// names the launcher can take, in a fixed order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/publish/publish_result.h"

struct SourceFile {
  std::string path;  // manifest form: UTF-8, backslashes between folders
  std::filesystem::path file;  // on disk
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
};

// Sorted by path (bytewise). Symbolic links to files inside the game folder
// are published as the files they point to; links to files outside it only
// with `followLinks` (a link to a private file must not make it public by
// mistake). Refused, each on a line of the error naming the file: names the
// launcher cannot take (WhyNotPublishable), links to folders (not followed),
// links out of the game folder and anything that is neither a file nor a
// folder. `game` is a canonical path.
Result<std::vector<SourceFile>> ScanGameFolder(const std::filesystem::path& game, bool followLinks);
