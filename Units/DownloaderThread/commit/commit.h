// Putting a transfer's checked files in place: one flush of each file system
// they are on, then a rename each. Runs on any thread; shows nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "Units/DownloaderThread/list/entry.h"

// A checked file waiting for its rename.
struct FinishedFile {
  std::string temporary;
  std::u16string target;
  bool program;
  FileIdentity written;  // the file its handle wrote: only that one is renamed
};

// The first file that could not take its place, and why (error 0: none).
struct CommitFailure {
  std::u16string target;
  int error = 0;
};

// Flushes each file system that holds one of the temporaries, once, then
// renames each temporary onto its target, in order. A file that cannot take
// its place (its file system's flush failed too) loses its temporary; the
// others go on.
[[nodiscard]] CommitFailure CommitFiles(const std::vector<FinishedFile>& files);
// The same with the flush given: FlushFileSystem, or in tests one that also
// notes what it flushed.
using FileSystemFlush = std::function<int(const std::string& path)>;
[[nodiscard]] CommitFailure CommitFiles(const std::vector<FinishedFile>& files, const FileSystemFlush& flush);

// Whether an entry of list[begin, end) may name the same file as one of
// `files` on any file system the launcher runs on (case, separators, "."
// folders and Windows' trailing dots and spaces ignored). Errs towards yes:
// a path with a non-ASCII character or a '~' may name any file.
bool MayShareAFile(const std::vector<FinishedFile>& files, const std::vector<File>& list, std::size_t begin,
                   std::size_t end);
