// Putting a transfer's checked files in place: one flush of the file system
// for all of them, then a rename each. Runs on any thread; shows nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Units/DownloaderThread_types.h"

// A checked file waiting for its rename.
struct FinishedFile {
  std::string temporary;
  std::u16string target;
  bool program;
};

// The first file that could not take its place, and why (error 0: none).
struct CommitFailure {
  std::u16string target;
  int error = 0;
};

// Flushes, then renames each temporary onto its target, in order. A file
// that cannot take its place loses its temporary; the others go on.
CommitFailure CommitFiles(const std::vector<FinishedFile>& files);

// Whether an entry of list[begin, end) may name the same file as one of
// `files` on any file system the launcher runs on (case, separators, "."
// folders and Windows' trailing dots and spaces ignored). Errs towards yes:
// a path with a non-ASCII character or a '~' may name any file.
bool MayShareAFile(const std::vector<FinishedFile>& files, const std::vector<File>& list, std::size_t begin,
                   std::size_t end);
