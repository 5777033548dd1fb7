// File-system steps of a publish that must leave the server folder
// consistent at every moment.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/publish/publish_result.h"

// Writes through a temporary file in the same folder, flushed to disk and
// renamed over the target: readers see the old or the new text, never a part.
Status WriteFileAtomically(const std::filesystem::path& target, std::string_view contents);

// Flushes everything written to the file system that holds `folder`.
Status SyncFileSystem(const std::filesystem::path& folder);

// Removes a file, then every folder above it that became empty, up to (not
// including) `root`. A missing file is not an error.
Status RemoveWithEmptyParents(const std::filesystem::path& file, const std::filesystem::path& root);

// "cannot <what> <file>: <the reason errno gives>"
std::string SystemError(const char* what, const std::filesystem::path& file);

// Writes every byte, retrying short writes; false with errno set.
[[nodiscard]] bool WriteAll(int fd, const char* data, std::size_t size);

// Reads a whole small file.
Result<std::string> ReadSmallFile(const std::filesystem::path& file);
