// files.xml as the publish tool writes it, and what it needs back from the
// manifest of the previous publish in the same server folder.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <files>
//     <header timestamp="676b0c3e" patches="patches/<sha256>.index" patches-size="48213"/>   (or with removed children)
//     <self path="launcher.exe" hash="..." size="..." unpacked="..." platform="windows-x86_64">
//       <launcher path="launcher" hash="..." size="..." unpacked="..." platform="linux-x86_64"/>
//     </self>
//     <critical path="bin\game" hash="..." size="..." unpacked="..."/>
//     <file path="music\theme.ogg" hash="..." size="..." unpacked="..."/>
//     <critical path="config\game.cfg" hash="..." size="..." unpacked="..." once=""/>
//   </files>
//
// The self element keeps the platform it was first published for, since
// launchers that read only its attributes replace themselves from it; a
// launcher of another platform takes its own `launcher` child.
// `patches` names the patch index (PatchIndexName), when there are patches,
// and `patches-size` gives its exact length in bytes, so that a launcher
// reads no more than that of whatever answers under the name; launchers
// that do not know the attributes ignore them.
// `unpacked` is the game file's length: a launcher stops a stream that
// unpacks past it (launchers that do not know the attribute ignore it).
// A `once` entry is a `critical` element with the `once` attribute, so the
// start-up check (which handles the critical entries) fetches it when it is
// missing, and no check ever replaces it afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish_result.h"
#include "tools/publish/publish_rules.h"

struct PublishedEntry {
  std::string path;  // UTF-8, backslashes between folders
  std::string hash;  // 32 lower-case hexadecimal digits
  int64_t size = 0;  // bytes of path + ".bz2"
  EntryKind kind = EntryKind::Critical;
  int64_t unpacked = -1;  // bytes of the game file; -1: not known, not written
  std::string platform = {};  // a launcher's ("windows-x86_64", ...); empty for game files
};

// A path the game no longer has and one digest published under it: a child
// of the header (see publish_removals.h).
struct RemovedEntry {
  std::string path;  // UTF-8, backslashes between folders
  std::string hash;  // 32 lower-case hexadecimal digits
};

// Hexadecimal, lower case, no prefix, as the launcher's header reads it.
std::string TimestampText(int64_t timestamp);

// The patch index as the header gives it; no name: no patches.
struct ListedIndex {
  std::string name;
  int64_t size = 0;
};

// The whole document; the same input always gives the same bytes.
// `launchers` are the further platforms' launchers, children of `self`.
std::string ManifestText(int64_t timestamp, const std::optional<PublishedEntry>& self,
                         const std::vector<PublishedEntry>& entries, const ListedIndex& patchIndex = {},
                         const std::vector<RemovedEntry>& removed = {},
                         const std::vector<PublishedEntry>& launchers = {});

struct PreviousManifest {
  int64_t timestamp = 0;
  // Path -> what was published under it, the self entry included.
  std::map<std::string, PublishedEntry> objects;
  std::string patchIndex;  // the header's patches attribute
  // The self element's launcher: its path, and its platform (empty in a list
  // made before lists named platforms).
  std::optional<PublishedEntry> self;
};

// No file: no previous manifest. Read with the launcher's own reader; a
// header whose timestamp does not convert is an error, since the next
// timestamp must be greater.
Result<std::optional<PreviousManifest>> ReadPreviousManifest(const std::filesystem::path& file);
