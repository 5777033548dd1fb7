// The objects of one publish: which can be kept, and writing the others on
// all cores (one file per thread at a time, largest first).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish_manifest.h"
#include "tools/publish/publish_result.h"
#include "tools/publish/publish_scan.h"
#include "tools/publish/publish_state.h"

struct WorkItem {
  SourceFile source;
  EntryKind kind = EntryKind::Critical;
  // What the object on the server is known to hold, from the state or the
  // previous manifest, when that object is still there with its size.
  std::optional<StateRecord> known;
  // Outcome.
  std::string hash;
  int64_t objectSize = 0;
  StateRecord record;
  std::optional<std::filesystem::path> temporary;  // a new object, not yet in place
};

// Fills `known` for every item and settles the items whose size and time
// match the state (unless rehashAll): they need no reading at all.
void PlanWork(std::vector<WorkItem>& items, const std::filesystem::path& server, const PublishState& state,
              const std::optional<PreviousManifest>& previous, bool rehashAll);

// Hashes or compresses the unsettled items into `temporaryFolder`. Reports
// progress through `report` on the calling thread. All errors, one a line.
Status RunWork(std::vector<WorkItem>& items, const std::filesystem::path& temporaryFolder, unsigned jobs,
               const std::function<void(const std::string&)>& report);

// Runs `work(i)` for every i below `count` on `jobs` threads (0: one per
// processor the process may use), reporting `progress(done)` through `report` about
// once a second on the calling thread. All errors, one a line; a work that
// runs out of memory is one of them.
Status ParallelFor(std::size_t count, unsigned jobs, const std::function<void(const std::string&)>& report,
                   const std::function<std::string(std::size_t)>& progress,
                   const std::function<Status(std::size_t)>& work);

std::filesystem::path ObjectPath(const std::filesystem::path& server, const std::string& manifestPath);
