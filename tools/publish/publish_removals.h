// Removal of files the game no longer has, from players' folders, when the
// operator asks for it (--remove-stale K): publish remembers the digests it
// published for each path in the last K versions before this one, and the
// new files.xml names, inside its header, every path of those versions it
// no longer lists with each of its digests:
//
//   <header timestamp="...">
//     <removed path="maps\old.map" hash="..."/>
//   </header>
//
// A launcher removes such a file only when its copy has one of those digests
// (never a player's own or edited file). Launchers that do not know the
// element never read the header's children.
//
// The versions are kept in ".publish-history" (never uploaded), in the
// store's text form; without it, the previous files.xml stands for the
// version before this one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish_manifest.h"
#include "tools/publish/publish_result.h"
#include "tools/publish/publish_store.h"

inline constexpr const char* kHistoryFileName = ".publish-history";

// The versions published before this one, newest first: the history, or the
// previous manifest's entries when there is no history yet.
std::vector<StoredVersion> LoadHistory(const std::filesystem::path& server,
                                       const std::optional<PreviousManifest>& previous);

// The removal records for a publish of `entries` (and `launchers`, which are
// never removed): every path of the first `versions` of `history` that the
// publish does not list, also in another case (one file on Windows), with
// each digest published under it, sorted by path and digest.
std::vector<RemovedEntry> RemovedEntries(const std::vector<StoredVersion>& history, std::size_t versions,
                                         const std::vector<PublishedEntry>& launchers,
                                         const std::vector<PublishedEntry>& entries);

// After files.xml is in place: the history keeps this version and the
// `versions` before it; 0 removes the history. Its failure only makes the
// next publish remove fewer files.
Status KeepHistory(const std::filesystem::path& server, std::vector<StoredVersion> history, StoredVersion published,
                   std::size_t versions);
