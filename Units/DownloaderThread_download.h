// Batched download planning: which requests fetch a verified list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Units/DownloaderThread_types.h"

// An entry whose compressed size is greater is fetched with a request of its own.
inline constexpr int64_t kLargeFile = 10485760;
// A batch is sent as soon as the sum of its sizes is greater.
inline constexpr uint32_t kBatchBudget = 20971520;
// A batch is also sent when it holds this many names: download.php refuses a
// list of more than 100,000 names by default, and 4,000 of the longest names
// publish writes (under 4,095 bytes) stay under its 16 MiB list cap too.
inline constexpr std::size_t kBatchMaxNames = 4000;

// address + the percent-encoded path (backslashes to slashes) + ".bz2", with
// every "%2F" turned back into "/".
std::string SingleFileUrl(const std::u16string& address, const std::u16string& path);

// The batches for the entries from `first` up to the end marker: ranges
// [begin, end) of list positions. The entry that passes the budget belongs to
// its batch; a batch also ends at kBatchMaxNames entries.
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
