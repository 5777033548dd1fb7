#include "tools/publish/publish_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "Units/DownloaderThread/list/names.h"
#include "tools/publish/publish_paths.h"

namespace fs = std::filesystem;

namespace {

// Whether a link's target, after every link on the way, lies in the folder.
bool LeadsInside(const fs::path& link, const fs::path& game) {
  std::error_code error;
  // Resolves every link on the way and fails on a broken one, which then counts as outside.
  const fs::path target = fs::canonical(link, error);
  if (error) return false;
  // Compares text only, so `game` must be canonical too. With /srv/game, the target /srv/game/a/b
  // gives "a/b", while /srv/other/x gives "../other/x", whose first part betrays it.
  const fs::path relative = target.lexically_relative(game);
  return !relative.empty() && *relative.begin() != "..";
}

// Why a file that stat() refused cannot be published: a link names where it
// points, since "No such file or directory" for a file the operator sees
// in the folder says nothing.
std::string WhyUnreadable(const fs::path& file, int error) {
  std::error_code linkError;
  if (!fs::is_symlink(fs::symlink_status(file, linkError))) return std::strerror(error);
  const fs::path target = fs::read_symlink(file, linkError);
  const std::string shown = linkError ? "?" : PrintablePath(target.string());
  if (error == ENOENT) return "a link to \"" + shown + "\", which does not exist";
  return "a link to \"" + shown + "\", which cannot be read: " + std::strerror(error);
}

// Names that differ only in case are one file on Windows: each of them is
// refused, naming another.
void RefuseCaseClashes(const std::vector<SourceFile>& files, std::vector<std::string>& refusals) {
  std::map<std::string, std::vector<const std::string*>> byName;
  // The pointers refer into `files`, which must not grow or be sorted while this map is in use.
  for (const SourceFile& file : files) byName[UpcaseUtf8(file.path)].push_back(&file.path);
  for (auto& [name, paths] : byName) {
    if (paths.size() < 2) continue;
    // The folder's walk has no order; the message must have one.
    std::sort(paths.begin(), paths.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // The first name points to the second and all later ones to the first: of A, B and C, A
      // names B, while B and C name A.
      const std::string& other = *paths[i == 0 ? 1 : 0];
      refusals.push_back("refused \"" + PrintablePath(ToSlashPath(*paths[i])) + "\": the same name as \"" +
                         PrintablePath(ToSlashPath(other)) + "\" when case is ignored, one file on Windows");
    }
  }
}

}  // namespace

Result<std::vector<SourceFile>> ScanGameFolder(const fs::path& game, bool followLinks) {
  std::vector<SourceFile> files;
  std::vector<std::string> refusals;  // sorted at the end, so the message is the same on every run
  std::error_code error;
  fs::recursive_directory_iterator walk(game, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::path& file = walk->path();
    const std::string relative = file.lexically_relative(game).string();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      refusals.push_back("refused \"" + PrintablePath(relative) + "\": " + WhyUnreadable(file, errno));
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (walk->is_symlink())
        refusals.push_back("refused \"" + PrintablePath(relative) + "\": a link to a folder is not followed");
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      refusals.push_back("refused \"" + PrintablePath(relative) + "\": not a regular file");
      continue;
    }
    if (!followLinks && walk->is_symlink() && !LeadsInside(file, game)) {
      refusals.push_back("refused \"" + PrintablePath(relative) +
                         "\": a link to a file outside the game folder (publish it with --follow-links)");
      continue;
    }
    const std::string why = WhyNotPublishable(relative);
    if (!why.empty()) {
      refusals.push_back("refused \"" + PrintablePath(relative) + "\": " + why);
      continue;
    }
    files.push_back(SourceFile{ToManifestPath(relative), file, static_cast<int64_t>(info.st_size),
                               static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
  }
  if (error) return Error{"cannot read the game folder " + game.string() + ": " + error.message()};
  RefuseCaseClashes(files, refusals);
  if (!refusals.empty()) {
    std::sort(refusals.begin(), refusals.end());
    std::string message;
    for (const std::string& refusal : refusals) message += (message.empty() ? "" : "\n") + refusal;
    return Error{message};
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}
