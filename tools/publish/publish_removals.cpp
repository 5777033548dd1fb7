#include "tools/publish/publish_removals.h"

#include <map>
#include <set>
#include <utility>

#include "Units/DownloaderThread/list/names.h"
#include "tools/publish/publish_files.h"

namespace fs = std::filesystem;

std::vector<StoredVersion> LoadHistory(const fs::path& server, const std::optional<PreviousManifest>& previous) {
  std::error_code error;
  if (fs::exists(server / kHistoryFileName, error)) {
    const Result<std::string> text = ReadSmallFile(server / kHistoryFileName);
    if (text) {
      std::vector<StoredVersion> versions = ParseStore(text.value()).versions;
      // A history that missed the last publish (the option was off then)
      // starts again from that publish's list.
      if (!previous || (!versions.empty() && versions.front().timestamp == previous->timestamp)) return versions;
    }
  }
  if (!previous) return {};
  StoredVersion last{previous->timestamp, {}};
  for (const auto& [path, entry] : previous->objects) last.hashes[path] = entry.hash;
  return {last};
}

std::vector<RemovedEntry> RemovedEntries(const std::vector<StoredVersion>& history, std::size_t versions,
                                         const std::vector<PublishedEntry>& launchers,
                                         const std::vector<PublishedEntry>& entries) {
  std::set<std::string> listed;
  for (const PublishedEntry& launcher : launchers) listed.insert(UpcaseUtf8(launcher.path));
  for (const PublishedEntry& entry : entries) listed.insert(UpcaseUtf8(entry.path));
  std::map<std::string, std::set<std::string>> removed;
  for (std::size_t k = 0; k < history.size() && k < versions; ++k)
    for (const auto& [path, hash] : history[k].hashes)
      if (!listed.count(UpcaseUtf8(path))) removed[path].insert(hash);
  std::vector<RemovedEntry> records;
  for (const auto& [path, hashes] : removed)
    for (const std::string& hash : hashes) records.push_back({path, hash});
  return records;
}

Status KeepHistory(const fs::path& server, std::vector<StoredVersion> history, StoredVersion published,
                   std::size_t versions) {
  std::error_code error;
  if (versions == 0) {
    fs::remove(server / kHistoryFileName, error);
    return Done{};
  }
  history.insert(history.begin(), std::move(published));
  if (history.size() > versions + 1) history.resize(versions + 1);
  return WriteFileAtomically(server / kHistoryFileName, StoreText(PatchStore{std::move(history), {}}));
}
