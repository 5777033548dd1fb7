// Files the game no longer has, removed from the game folder when the list
// names them as removed (publish --remove-stale) and the player's copy is
// one the server published under that path: a game that loads every file it
// finds does not load what its operator took out. Never a file the player
// made or edited (its digest is another), never a link or anything behind
// one, never a path the list still names (in any case: one file on
// Windows), never the launcher itself. Folders the removals left empty go
// too, up to the game folder. Failures leave the file as it was: without
// the removal the game is as every earlier launcher leaves it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Units/DownloaderThread/list/entry.h"
#include "Units/DownloaderThread/list/manifest.h"

struct StaleFilesRemoved {
  std::size_t files = 0;
  std::size_t folders = 0;
};

// Paths are relative to the current folder, the game folder. `listed` holds
// every entry of the list (both modes); `launcher` is the launcher's own
// path relative to the game folder, or empty. Runs on the update worker.
StaleFilesRemoved RemoveStaleFiles(const std::vector<RemovedFile>& removed, const std::vector<File>& listed,
                                   const std::u16string& launcher);
