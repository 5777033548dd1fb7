// The run's patch step, between the check and the download: a file whose
// local copy is a version the list's patch index starts from is made from
// its patches instead of its whole object. The index is fetched only when
// such a file may exist, and checked against the digest its name carries;
// each patch is checked against its SHA-256 before a decoder sees it; the
// file's MD5 decides, as for an object. Any failure leaves the entry to the
// download, so the file still arrives whole in the same run.
#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "platform/files.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/patch/patch_decode.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

struct Capped {
  std::string bytes;
  std::size_t cap;
};

size_t CollectCapped(char* data, size_t size, size_t count, void* user) {
  auto* capped = static_cast<Capped*>(user);
  const size_t length = size * count;
  if (length > capped->cap - capped->bytes.size()) return 0;  // ends the transfer
  capped->bytes.append(data, length);
  return length;
}

}  // namespace

bool TDownloaderThread::FetchBounded(const std::string& name, std::size_t cap, std::string& bytes) {
  Capped capped{{}, cap};
  url = ToUtf8(settings.address) + name;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectCapped);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &capped);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  BoundTransfer(handle);
  const CURLcode fetched = curl_easy_perform(handle);
  curl_easy_reset(handle);
  if (fetched != CURLE_OK) return false;
  bytes = std::move(capped.bytes);
  return true;
}

// The patches of the planned files in list order, each request's answer
// cut where the index puts each patch; a patch whole and matching its
// digest goes to the decoders at once.
struct TDownloaderThread::PatchFetch {
  struct Piece {
    std::size_t file;  // the decoders' number for the file
    std::size_t k;
    const PatchEntry* patch;
    const PatchSegment* segment;
    const std::u16string* path;
  };
  TDownloaderThread* self;
  TPatchDecoders& decoders;
  std::vector<Piece> pieces;
  std::size_t at = 0, end = 0;  // the piece arriving, and the request's end
  std::string bytes;            // of the piece arriving
};

size_t TDownloaderThread::PatchWriteCallback(char* data, size_t size, size_t count, void* user) {
  auto& fetch = *static_cast<PatchFetch*>(user);
  TDownloaderThread& self = *fetch.self;
  if (self.Terminated()) return 0;
  const std::size_t length = size * count;
  for (std::size_t used = 0; used < length;) {
    if (fetch.at == fetch.end) return 0;  // more than the patches asked for
    const PatchFetch::Piece& piece = fetch.pieces[fetch.at];
    const auto expected = static_cast<std::size_t>(piece.segment->patchSize);
    if (fetch.bytes.empty()) {
      fetch.bytes.reserve(expected);
      self.SetStatus(stDownloadingFile, *piece.path);
    }
    const std::size_t take = std::min(expected - fetch.bytes.size(), length - used);
    fetch.bytes.append(data + used, take);
    used += take;
    self.received += static_cast<int64_t>(take);
    if (fetch.bytes.size() < expected) continue;
    if (Sha256Of(fetch.bytes) == piece.segment->digest)
      fetch.decoders.Decode(piece.file, piece.k, *piece.segment, std::exchange(fetch.bytes, {}));
    else
      fetch.decoders.Fail(piece.file);
    fetch.bytes.clear();
    ++fetch.at;
  }
  self.ui.SetTotalPos(self.received);
  self.StageSizeAndSpeed();
  self.ApplyUi();
  return length;
}

// Pieces [at, end) of `fetch`: one GET for a single piece, else one
// download.php batch. What does not arrive whole fails its file, which the
// download then fetches whole.
void TDownloaderThread::FetchPatches(PatchFetch& fetch, std::size_t end, bool batch) {
  const std::size_t begin = fetch.at;
  std::string batchBody;
  if (batch) {
    std::string names;
    for (std::size_t i = begin; i < end; ++i) {
      const auto& piece = fetch.pieces[i];
      if (i > begin) names += ';';
      names += PatchObjectName(*piece.patch, piece.k);
    }
    batchBody = BatchBody(names);
    url = ToUtf8(settings.address) + "download.php";
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, batchBody.c_str());
  } else {
    url = ToUtf8(settings.address) + PatchObjectName(*fetch.pieces[begin].patch, fetch.pieces[begin].k);
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &PatchWriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  BoundTransfer(handle);
  fetch.end = end;
  fetch.bytes.clear();
  (void)curl_easy_perform(handle);  // what arrived whole counts, whatever the ending
  curl_easy_reset(handle);
  for (; fetch.at < end; ++fetch.at) fetch.decoders.Fail(fetch.pieces[fetch.at].file);
  fetch.bytes = {};
}

int TDownloaderThread::ApplyPatches(const std::string& indexName, std::vector<File>& list) {
  Sha256Digest indexDigest;
  const bool candidates = std::any_of(list.begin(), list.end(), [](const File& f) { return f.localKnown; });
  if (!candidates || !ParsePatchIndexName(indexName, indexDigest) || Terminated()) return 0;
  std::string text;
  std::vector<PatchEntry> index;
  // An index that does not arrive, or is not the one the list names, costs
  // the patches and nothing else.
  if (!FetchBounded(indexName, static_cast<std::size_t>(kMaxPatchIndexBytes), text) ||
      Sha256Of(text) != indexDigest || !ReadPatchIndex(text, index).empty())
    return 0;
  // Keyed by views of the index's own paths, which outlive the map.
  using Key = std::tuple<std::string_view, Md5Digest, Md5Digest>;
  std::map<Key, const PatchEntry*> byVersion;
  for (const PatchEntry& patch : index) byVersion.emplace(Key(patch.path, patch.oldHash, patch.newHash), &patch);

  // What each patched file costs is what its patches weigh.
  std::vector<std::pair<std::size_t, const PatchEntry*>> plan;
  int64_t patchBytes = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const File& entry = list[i];
    if (!entry.localKnown || entry.IsEndMarker()) continue;
    const std::string path = ToUtf8(entry.path);
    const auto found = byVersion.find(Key(path, entry.localHash, entry.hash));
    if (found == byVersion.end()) continue;
    const PatchEntry& patch = *found->second;
    // A patch is worth it only when it weighs less than the object, and it
    // must make the length the list promises: without that promise nothing
    // bounds what a crafted index would have written.
    if (patch.PatchBytes() >= entry.size) continue;
    if (entry.unpackedLength == File::kUnknownLength || patch.newLength != entry.unpackedLength) continue;
    plan.emplace_back(i, &patch);
    patchBytes += patch.PatchBytes();
  }
  if (plan.empty()) return 0;

  received = 0;
  const int64_t wholeBytes = totalBytes;
  totalBytes = patchBytes;
  ui.SetTaskbarState(2).SetTotalPos(0).SetTotalMax(patchBytes);
  ApplyUi();
  // A pool left by the launcher's own download keeps its threads' memory:
  // the patch decoders take the budget alone.
  if (pooled.empty()) pool.reset();
  TPatchDecoders decoders(budget.patchDecoders, budget.patchMemory);
  PatchFetch fetch{this, decoders, {}, 0, 0, {}};
  for (const auto& [i, patch] : plan) {
    const std::size_t file =
        decoders.AddFile(list[i].path, TemporaryPath(list[i].path), list[i].hash, patch->segments.size());
    for (std::size_t k = 0; k < patch->segments.size(); ++k)
      fetch.pieces.push_back({file, k, patch, &patch->segments[k], &list[i].path});
  }
  // A large patch comes with a GET of its own, which a cache may keep; the
  // rest in batches, closed as the download's are, by size and name count,
  // and before a patch the batch already names: two files with the same
  // change share their patch, and download.php refuses a name asked twice.
  for (std::size_t begin = 0; begin < fetch.pieces.size() && !Terminated();) {
    std::size_t end = begin;
    int64_t sum = 0;
    std::set<std::string> names;
    while (end < fetch.pieces.size() && end - begin < kBatchMaxNames && sum <= kBatchBudget) {
      const PatchFetch::Piece& piece = fetch.pieces[end];
      const int64_t size = piece.segment->patchSize;
      if (size > kLargeFile && end > begin) break;
      if (!names.insert(PatchObjectName(*piece.patch, piece.k)).second) break;
      sum += size;
      ++end;
      if (size > kLargeFile) break;
    }
    FetchPatches(fetch, end, end - begin > 1 || fetch.pieces[begin].segment->patchSize <= kLargeFile);
    begin = end;
  }
  for (std::size_t i = fetch.at; i < fetch.pieces.size(); ++i) decoders.Fail(fetch.pieces[i].file);
  decoders.Finish();
  std::vector<bool> patched(list.size(), false);
  int count = 0;
  for (std::size_t file = 0; file < plan.size(); ++file) {
    if (!decoders.Made(file)) continue;
    const std::size_t i = plan[file].first;
    if (Terminated()) {
      DiscardTemporary(TemporaryPath(list[i].path));
      continue;
    }
    finishedFiles.push_back(
        FinishedFile{TemporaryPath(list[i].path), list[i].path, LooksLikeProgram(decoders.FirstBytes(file))});
    patched[i] = true;
    ++count;
  }
  if (!CommitFinishedFiles()) return -1;

  // The rest goes on to the download, its total without the patched files.
  totalBytes = wholeBytes;
  std::size_t at = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (patched[i]) {
      totalBytes -= list[i].size;
    } else {
      if (at != i) list[at] = std::move(list[i]);
      ++at;
    }
  }
  list.resize(at);
  if (list.size() == 1 && list[0].IsEndMarker()) list.clear();
  return count;
}
