// One pass over a game file: its MD5 digest, and its bzip2 object streamed to
// disk (block size 9), never holding the whole file in memory. Safe to run
// on several threads at once: each call has its own state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Units/DownloaderThread/list/entry.h"
#include "tools/publish/publish_result.h"

struct SourceStat {
  int64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
};

struct CompressedFile {
  Md5Digest digest{};
  int64_t objectSize = 0;  // bytes of the .bz2 object
  SourceStat source;       // as found when the file was opened
};

// Writes `target` (created or truncated) and flushes nothing: the caller
// syncs the file system once for all objects.
Result<CompressedFile> CompressFile(const std::filesystem::path& source, const std::filesystem::path& target);

struct HashedFile {
  Md5Digest digest{};
  SourceStat source;
};
Result<HashedFile> HashFile(const std::filesystem::path& source);

// The reverse, for the publish tool's patches: an object (one bzip2 stream,
// nothing after it) unpacked into `target`, with the MD5 and length of what
// it holds.
Result<HashedFile> DecompressObject(const std::filesystem::path& object, const std::filesystem::path& target);

// The gzip form of a text (level 9, no name or time in its header, so the
// same text always gives the same bytes): files.xml.gz, for servers that
// send a client the compressed copy when it accepts one.
Result<std::string> GzipCompress(std::string_view text);
