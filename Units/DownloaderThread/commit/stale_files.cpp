/*
 * Removes files that the list marks as removed, then the folders this leaves empty. Records are
 * first grouped by folded path, leaving out paths still listed and the launcher. Each remaining
 * file must pass the path check and match one of its digests before it is deleted. Folders are
 * collected only from successful deletions.
 */
#include "Units/DownloaderThread/commit/stale_files.h"

#include <map>
#include <set>
#include <vector>

#include "Units/DownloaderThread/list/names.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "platform/files.h"

namespace {

// Makes spellings of one file compare equal: "data//./a.txt" and "Data/A.TXT" both give
// "DATA/A.TXT".
std::string FoldedKey(const std::u16string& path) { return UpcaseUtf8(FileKey(path)); }

// The copy's digest, read without a box: a file that cannot be read stays.
bool CopyHasDigest(const std::u16string& path, const std::vector<Md5Digest>& digests) {
  TFileHandle file = TFileHandle::OpenRead(path);
  if (!file.IsOpen()) return false;
  TMd5 md5;
  std::vector<char> buffer(65536);
  long long count;
  while ((count = file.Read(buffer.data(), buffer.size())) > 0) md5.Update(buffer.data(), static_cast<std::size_t>(count));
  // A negative count also ends the loop, and the digest would then cover only part of the file.
  if (count < 0) return false;
  const Md5Digest digest = md5.Final();
  for (const Md5Digest& published : digests)
    if (digest == published) return true;
  return false;
}

}  // namespace

StaleFilesRemoved RemoveStaleFiles(const std::vector<RemovedFile>& removed, const std::vector<File>& listed,
                                   const std::u16string& launcher) {
  std::set<std::string> kept;
  for (const File& entry : listed) kept.insert(FoldedKey(entry.path));
  if (!launcher.empty()) kept.insert(FoldedKey(launcher));
  // Each file once, with every digest published under it.
  std::map<std::string, std::pair<std::u16string, std::vector<Md5Digest>>> byFile;
  for (const RemovedFile& file : removed) {
    const std::string key = FoldedKey(file.path);
    // The key is empty when the path has only separators and "." folders, so it names no file.
    if (key.empty() || kept.count(key)) continue;
    // The first spelling is the one used on disk; later ones only add their digests.
    auto& [path, digests] = byFile.try_emplace(key, file.path, std::vector<Md5Digest>{}).first->second;
    digests.push_back(file.hash);
  }
  StaleFilesRemoved done;
  // A parent's path is a prefix of its subfolder's and sorts before it, which the reverse walk
  // below relies on.
  std::set<std::u16string> folders;
  for (const auto& [key, file] : byFile) {
    const auto& [path, digests] = file;
    if (!IsPlainFileOnPlainPath(path) || !CopyHasDigest(path, digests)) continue;
    if (DeleteFile(path) != 0) continue;
    ++done.files;
    for (std::u16string folder = ExtractFilePath(path); !folder.empty();
         folder = ExtractFilePath(std::u16string_view(folder).substr(0, folder.size() - 1)))
      folders.insert(folder.substr(0, folder.size() - 1));
  }
  // Deepest first, so that a folder emptied by its emptied subfolder goes
  // too; one that holds anything else stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (RemoveEmptyDirectory(*it) == 0) ++done.folders;
  return done;
}
