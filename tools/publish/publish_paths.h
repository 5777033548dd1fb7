// Which game files can be published under their names: the launcher must be
// able to read each path back from files.xml and ask for it in a batch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The manifest form of a path relative to the game folder: backslashes
// between folders. The input uses '/' as the file system does.
std::string ToManifestPath(std::string_view relative);
std::string ToSlashPath(std::string_view manifestPath);

// Why a path (relative, '/' separators, bytes as on disk) cannot be
// published, or an empty string when it can:
// - it must be valid UTF-8 (files.xml is read as UTF-8);
// - no ";" (the separator of download.php's name list has no escape);
// - no backslash inside a name (it would read as a folder separator);
// - the launcher must accept it (relative, no drive, no "..");
// - its UTF-16 form must stay under 8191 units and its UTF-8 form under 4095
//   bytes, the limits of the launcher's FromUtf8 and ToUtf8 (longer paths
//   would be cut).
[[nodiscard]] std::string WhyNotPublishable(std::string_view relative);

// A warning about paths (manifest form) long enough that launchers fetch
// their files in more requests: a batch of them closes on the size of its
// request body before its name count (LongestPathOfAFullBatch). Empty when
// no path is that long. One line, naming how many and the longest.
[[nodiscard]] std::string LongPathWarning(const std::vector<std::string>& manifestPaths);

// The path for a message: invalid UTF-8 bytes and control characters are
// shown as \xNN, so a refusal can name every file.
std::string PrintablePath(std::string_view bytes);
