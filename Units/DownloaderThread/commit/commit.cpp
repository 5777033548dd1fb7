// Putting a transfer's checked files in place.
#include "Units/DownloaderThread/commit/commit.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"

namespace {

// Each file's flush error (0: its data is on the disk). One flush serves all
// the files of a file system, so small files stay cheap; a folder of the game
// may be a mount of another disk, which a flush of the first would leave out.
[[nodiscard]] std::vector<int> FlushEachFileSystem(const std::vector<FinishedFile>& files, const FileSystemFlush& flush) {
  std::vector<int> errors(files.size(), 0);
  std::unordered_map<uint64_t, int> flushed;  // file system -> its flush's error
  for (std::size_t i = 0; i < files.size(); ++i) {
    uint64_t fileSystem = 0;
    if (const int error = FileSystemOf(files[i].temporary, fileSystem)) {
      errors[i] = error;
      continue;
    }
    const auto [at, first] = flushed.try_emplace(fileSystem, 0);
    if (first) at->second = flush(files[i].temporary);
    errors[i] = at->second;
  }
  return errors;
}

}  // namespace

CommitFailure CommitFiles(const std::vector<FinishedFile>& files) { return CommitFiles(files, FlushFileSystem); }

CommitFailure CommitFiles(const std::vector<FinishedFile>& files, const FileSystemFlush& flush) {
  CommitFailure first;
  if (files.empty()) return first;
  // Every file system is flushed before the first rename: a crash never
  // leaves a target short.
  const std::vector<int> flushErrors = FlushEachFileSystem(files, flush);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [temporary, target, program, written] = files[i];
    int error = flushErrors[i] != 0 ? flushErrors[i] : TakeOverPermissions(temporary, target, program);
    if (error == 0) error = RenameTemporary(temporary, target, written);
    // Another's file under the temporary's name is not this run's to remove.
    if (error != 0) {
      if (error != kForeignTemporary) DiscardTemporary(temporary);
      if (first.error == 0) first = {target, error};
    }
  }
  return first;
}

namespace {

// A path's file as a file system that ignores case sees it: folders split at
// either slash, empty and "." folders dropped, each name without Windows'
// trailing dots and spaces, ASCII letters in lower case. Empty for a path
// whose file the key cannot pin down: a non-ASCII character (Windows folds
// some onto ASCII letters) or a '~' (a short 8.3 name may be another's).
std::u16string LooseKey(const std::u16string& path) {
  std::u16string key;
  key.reserve(path.size());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(u"/\\", start);
    if (end == std::u16string::npos) end = path.size();
    std::size_t last = end;
    while (last > start && (path[last - 1] == u'.' || path[last - 1] == u' ')) --last;
    if (last > start) {
      if (!key.empty()) key += u'/';
      for (std::size_t i = start; i < last; ++i) {
        const char16_t c = path[i];
        if (c >= 0x80 || c == u'~') return {};
        key += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
      }
    }
    start = end + 1;
  }
  return key;
}

}  // namespace

bool MayShareAFile(const std::vector<FinishedFile>& files, const std::vector<File>& list, std::size_t begin,
                   std::size_t end) {
  if (files.empty() || begin >= end) return false;
  std::unordered_set<std::u16string> keys;
  keys.reserve(files.size());
  for (const auto& file : files) {
    std::u16string key = LooseKey(file.target);
    if (key.empty()) return true;
    keys.insert(std::move(key));
  }
  for (std::size_t i = begin; i < end; ++i) {
    const std::u16string key = LooseKey(list[i].path);
    if (key.empty() || keys.count(key) != 0) return true;
  }
  return false;
}
