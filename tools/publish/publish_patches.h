// The patches of one publish: for each published file, from every older
// version of its path the store remembers to the version published now,
// made on every core, segment by segment. A pair's patch that is not
// clearly smaller than the whole object (under 80% of it) is not published.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Units/DownloaderThread/patch/patch_index.h"
#include "tools/publish/publish_manifest.h"
#include "tools/publish/publish_result.h"
#include "tools/publish/publish_store.h"

struct PatchRequest {
  const PatchStore* store = nullptr;
  // The files published now (not the self entry: the launcher replaces
  // itself whole), each with the file holding its object (new or in place).
  std::vector<std::pair<PublishedEntry, std::filesystem::path>> entries;
  // The previous publish's index: its patches are kept where still wanted
  // and still in place.
  std::vector<PatchEntry> previous;
  int level = 19;
  unsigned jobs = 0;  // 0: one per processor it may use
  std::function<void(const std::string&)> report;
};

struct PatchOutcome {
  std::vector<PatchEntry> index;  // in the order of the entries
  // Patch objects made by this publish: their name -> the file holding them.
  std::map<std::string, std::filesystem::path> made;
  std::set<std::pair<std::string, std::string>> unhelpful;  // found now
  std::vector<std::string> warnings;
};

// Works in `temporary` (unpacked versions, patches), which the caller
// removes afterwards.
Result<PatchOutcome> MakePatches(const std::filesystem::path& server, const std::filesystem::path& temporary,
                                 const PatchRequest& request);

// The folder of the patches and the index in the server folder.
std::filesystem::path PatchFile(const std::filesystem::path& server, const std::string& name);
// Whether a file of that folder is one this tool writes (patch or index).
bool IsPatchFileName(const std::string& fileName);
