// The publish tool's store of the versions it published last, kept beside
// its state in ".publish-store" (never uploaded): for each version the
// digest of every path, and for each digest its .bz2 object, linked (or
// copied) from the server folder when that version was published, so that
// it outlives the object's replacement. The next publish makes its patches
// from these versions.
//
// ".publish-store/versions" is text, one record a line, newest version first:
//
//   publish-store 1
//   version <timestamp> <paths>
//   <md5> <bytes>:<path>
//   unhelpful <new md5> <old md5>
//
// An unhelpful pair's patch was found too large to publish: it is not made
// again while its new version is current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/publish/publish_result.h"

inline constexpr const char* kStoreFolderName = ".publish-store";

struct StoredVersion {
  int64_t timestamp = 0;
  std::map<std::string, std::string> hashes;  // manifest path -> md5 (hex)
  bool operator==(const StoredVersion&) const = default;
};

struct PatchStore {
  std::vector<StoredVersion> versions;                     // newest first
  std::set<std::pair<std::string, std::string>> unhelpful;  // (new md5, old md5)
  bool operator==(const PatchStore&) const = default;
};

std::string StoreText(const PatchStore& store);
// A damaged text gives an empty store: the next publish makes no patches
// from the versions it forgot, nothing worse.
PatchStore ParseStore(std::string_view text);

PatchStore LoadStore(const std::filesystem::path& server);
// The stored object of a digest, whether or not it is there.
std::filesystem::path StoredObject(const std::filesystem::path& server, const std::string& hash);

// After a publish: `newest` goes first, the store keeps `keep` versions, and
// the objects of the newest version are linked from `objects` (md5 -> the
// object in the server folder); objects no kept version names, and
// unhelpful pairs whose new digest no kept version names, go.
Status RecordVersion(const std::filesystem::path& server, PatchStore& store, StoredVersion newest, std::size_t keep,
                     const std::map<std::string, std::filesystem::path>& objects);
