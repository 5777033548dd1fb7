// Publish: turns a game folder into a server folder the launcher can update
// from: <path>.bz2 for every file, files.xml, and download.php.
//
// The server folder stays consistent while it is served: new objects are
// written under temporary names and moved into place together, files.xml is
// replaced last (through a temporary file and a rename), and the objects of
// removed files are deleted only after that. A failed publish leaves the
// previous files.xml and its objects as they were.
//
// Patches (patches/ beside files.xml) turn the versions the store keeps into
// the one published now; files.xml's header names their index, whose name
// carries its SHA-256. They are written with the objects, and the ones the
// new index does not name are deleted after files.xml, like stale objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish_manifest.h"
#include "tools/publish/publish_result.h"

struct PublishOptions {
  std::filesystem::path gameFolder;
  std::filesystem::path serverFolder;  // created when missing
  std::optional<std::filesystem::path> rulesFile;  // none: every file is critical
  // The launchers' executables, relative to the game folder, at most one per
  // platform: published as the `self` entry (and its `launcher` children,
  // publish_manifest.h) instead of ordinary ones. Each must be a program a
  // launcher can run, stamped with settings that can work with this list
  // (publish_self.h); a refused one leaves the server folder untouched.
  std::vector<std::string> selfPaths;
  // The self file takes its address on its command line (the console
  // front-end): only its kind of executable is checked, not its settings.
  bool selfUnstamped = false;
  // A fixed header timestamp, for output that is the same byte for byte. It
  // must still be greater than the previous manifest's. Without it: the
  // current time in seconds, or the previous timestamp + 1 when that is later.
  std::optional<int64_t> timestamp;
  // Read every file again even when its size and time are unchanged.
  bool rehashAll = false;
  // Publish links to files outside the game folder as the files they point to.
  bool followLinks = false;
  // Private keys that sign files.xml; their signatures go to files.xml.sig.
  // None: the manifest is not signed (and a stale files.xml.sig is removed).
  std::vector<std::filesystem::path> signingKeys;
  unsigned jobs = 0;  // compressing threads; 0: one per processor it may use
  // Patches from each of the last `patchVersions` published versions (kept
  // in the store) to the one published now; 0: no patches, no store.
  std::size_t patchVersions = 3;
  int patchLevel = 19;  // zstd's level for patches (1 to 22)
  // Players' copies of files no longer published are removed when they are
  // a version published in the last `removalVersions` publishes before this
  // one (see publish_removals.h); 0: files removed from the game stay.
  std::size_t removalVersions = 0;
  // Progress lines for long work, at most about one a second; called on the
  // thread that runs Publish.
  std::function<void(const std::string&)> report;
};

struct PublishSummary {
  int64_t timestamp = 0;
  std::optional<PublishedEntry> self;      // the self element's launcher
  std::vector<PublishedEntry> launchers;   // the further platforms' launchers
  std::vector<PublishedEntry> entries;  // in files.xml order
  std::size_t compressed = 0;  // objects written by this run
  std::size_t kept = 0;        // objects kept from the previous publish
  std::size_t removed = 0;     // objects of files no longer published
  std::size_t patches = 0;     // files with a patch from an older version (per version)
  std::size_t patchesMade = 0;  // patch objects written by this run
  std::size_t removals = 0;     // removed paths files.xml names for players' folders
  // Things the operator should know about a publish that still succeeded.
  std::vector<std::string> warnings;
};

Result<PublishSummary> Publish(const PublishOptions& options);

// The download.php this tool puts into every server folder.
std::string_view DownloadPhpSource();
