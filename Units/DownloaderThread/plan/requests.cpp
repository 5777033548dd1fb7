// Which requests fetch a verified list: the large entries one GET each, the
// rest in download.php batches, and the folders they need first.
#include "Units/DownloaderThread/plan/requests.h"

#include <curl/curl.h>

#include <algorithm>
#include <new>
#include <set>

#include "platform/files.h"
#include "platform/strings.h"
#include "Units/DownloaderThread/unpack/codec.h"

namespace {

std::string Escape(const std::string& bytes) {
  char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  if (!escaped) throw std::bad_alloc();
  std::string text(escaped);
  curl_free(escaped);
  return text;
}

// At least the bytes the entry's name adds to BatchNameList (ToUtf8 of the
// path, cut at its limit, and ".bz2"), counted without converting it: a path
// too long for ToUtf8 must show its box once, when the name list is made.
// A surrogate pair counts 6 bytes for its 4.
std::size_t NameBytesBound(const std::u16string& path) {
  std::size_t bytes = 0;
  for (const char16_t unit : path) bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  return std::min(bytes, kToUtf8MaxBytes) + 4;
}
// So a batch always has room for one entry: the guard that sends an entry
// past the cap alone never fires for a name ToUtf8 can make.
static_assert(BatchBodyBound(kToUtf8MaxBytes + 4) <= kBatchMaxBody);

}  // namespace

std::string SingleFileUrl(const std::u16string& address, const std::u16string& path) {
  std::u16string slashed = path;
  for (auto& c : slashed)
    if (c == u'\\') c = u'/';
  const std::string escaped = ToUtf8(address) + Escape(ToUtf8(slashed)) + ".bz2";
  // Every "%2F" of the whole URL, the address's too, back to "/": copied in
  // one pass into a new string (replacing in place was quadratic, and GCC 12
  // at -O3 reads the shrinking replace as an overlapping copy).
  std::string url;
  url.reserve(escaped.size());
  for (std::size_t from = 0;;) {
    const std::size_t at = escaped.find("%2F", from);
    url.append(escaped, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) return url;
    url += '/';
    from = at + 3;
  }
}

std::vector<std::pair<std::size_t, std::size_t>> PlanBatches(const std::vector<File>& list, std::size_t first) {
  std::vector<std::pair<std::size_t, std::size_t>> batches;
  std::size_t last = list.size();
  while (last > first && list[last - 1].IsEndMarker()) --last;
  uint32_t sum = 0;  // every size here is at most 10 MiB
  std::size_t nameListBytes = 0;
  std::size_t begin = first;
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t nameBytes = NameBytesBound(list[i].path);
    // The body closes a batch before the entry that would take it over the
    // cap, so every batch's body stays under it.
    if (i > begin && BatchBodyBound(nameListBytes + 1 + nameBytes) > kBatchMaxBody) {
      batches.emplace_back(begin, i);
      begin = i;
      sum = 0;
      nameListBytes = 0;
    }
    nameListBytes += (i > begin ? 1 : 0) + nameBytes;
    sum += static_cast<uint32_t>(list[i].size);
    if (sum > kBatchBudget || i + 1 - begin == kBatchMaxNames || i + 1 == last) {
      batches.emplace_back(begin, i + 1);
      begin = i + 1;
      sum = 0;
      nameListBytes = 0;
    }
  }
  return batches;
}

std::string BatchNameList(const std::vector<File>& list, std::size_t begin, std::size_t end) {
  std::string names;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) names += ';';
    names += ToUtf8(list[i].path) + ".bz2";
  }
  return names;
}

std::string BatchBody(const std::string& nameList) { return "files=" + Escape(Bz2Compress(nameList)); }

std::vector<std::u16string> FoldersToCreate(const std::vector<File>& list) {
  std::set<std::u16string> folders;  // std::u16string compares code units ordinally
  for (const File& entry : list) {
    const std::u16string folder = ExtractFilePath(entry.path);
    for (std::size_t at = folder.find(u'\\'); at != std::u16string::npos; at = folder.find(u'\\', at + 1))
      folders.insert(folder.substr(0, at));
  }
  return {folders.begin(), folders.end()};
}

void OrderLargeFirst(std::vector<File>& list) {
  std::size_t k = 0;
  while (k < list.size() && list[k].size > kLargeFile) ++k;
  for (std::size_t i = k + 1; i < list.size(); ++i)
    if (list[i].size > kLargeFile) std::swap(list[k++], list[i]);
}
