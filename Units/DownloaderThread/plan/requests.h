// Batched download planning: which requests fetch a verified list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Units/DownloaderThread/list/entry.h"

// An entry whose compressed size is greater is fetched with a request of its own.
inline constexpr int64_t kLargeFile = 10485760;
// A batch is sent as soon as the sum of its sizes is greater.
inline constexpr uint32_t kBatchBudget = 20971520;
// A batch is also sent when it holds this many names: download.php refuses a
// list of more than 100,000 names by default, and 4,000 of the longest names
// publish writes (under 4,095 bytes) stay under its 16 MiB list cap too.
inline constexpr std::size_t kBatchMaxNames = 4000;
// A batch's request body never passes this: PHP drops a body larger than its
// post_max_size (8 MiB by default) before download.php runs, and every run
// would fail on that batch. 1 MiB under the default leaves room for a server
// set a little lower.
inline constexpr std::size_t kBatchMaxBody = 7 * 1024 * 1024;

// The largest body a name list of `nameListBytes` bytes can make: bzip2 needs
// at most 1 % more than its input plus 600 bytes, percent-encoding turns a
// byte into three at most, after "files=". The body is known only once
// compressed; this bound closes a batch before, the same on every machine.
constexpr std::size_t BatchBodyBound(std::size_t nameListBytes) {
  return 6 + 3 * (nameListBytes + nameListBytes / 100 + 601);
}

// The longest path (UTF-8 bytes) of which a whole batch of kBatchMaxNames
// names still stays under kBatchMaxBody: 600. Batches of longer paths may
// close on the body's size, so they take more requests.
constexpr std::size_t LongestPathOfAFullBatch() {
  // Each name is the path and ".bz2"; a ";" stands between two names.
  const auto nameListBytes = [](std::size_t pathBytes) { return kBatchMaxNames * (pathBytes + 5) - 1; };
  std::size_t length = 0;
  while (BatchBodyBound(nameListBytes(length + 1)) <= kBatchMaxBody) ++length;
  return length;
}

// address + the percent-encoded path (backslashes to slashes) + ".bz2", with
// every "%2F" turned back into "/".
std::string SingleFileUrl(const std::u16string& address, const std::u16string& path);

// The batches for the entries from `first` up to the end marker: ranges
// [begin, end) of list positions. The entry that passes the budget belongs to
// its batch; a batch also ends at kBatchMaxNames entries, and before an entry
// whose name would let BatchBodyBound pass kBatchMaxBody. An entry whose name
// alone passes it still goes, in a batch of its own.
std::vector<std::pair<std::size_t, std::size_t>> PlanBatches(const std::vector<File>& list, std::size_t first);

// The names of a batch: ToUtf8 of each path + ".bz2", joined by ";".
std::string BatchNameList(const std::vector<File>& list, std::size_t begin, std::size_t end);
// "files=" + the percent-encoded bzip2 compression of the name list.
std::string BatchBody(const std::string& nameList);

// The folders the entries need, each once, every folder after the folders
// that contain it (ordinal order of UTF-16 code units).
std::vector<std::u16string> FoldersToCreate(const std::vector<File>& list);

// Puts the entries larger than 10 MiB first, in place, with the swap walk the
// download phase expects (not a stable sort); the end marker stays last.
void OrderLargeFirst(std::vector<File>& list);
