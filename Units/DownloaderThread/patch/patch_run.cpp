// The run's patch step, between the check and the download: a file whose
// local copy is a version the list's patch index starts from is made from
// its patches instead of its whole object. The index is fetched only when
// such a file may exist, read no further than the length the list gives
// and checked against the digest its name carries; each patch is checked
// against its SHA-256 before a decoder sees it; the file's MD5 decides, as
// for an object. Any failure leaves the entry to the
// download, so the file still arrives whole in the same run.
#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>

#include "platform/files.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/patch/patch_decode.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/patch/patch_index_reader.h"
#include "Units/DownloaderThread/plan/requests.h"
#include "Units/DownloaderThread/unpack/pool.h"

namespace {

// The index as it arrives: never more of it than the list promises (or,
// for a list that promises no length, the cap), hashed and read a piece at
// a time, so it never lies whole in memory.
struct IndexFetch {
  int64_t limit = 0, received = 0;
  TSha256 digest;
  TPatchIndexReader& reader;
};

size_t CollectIndex(char* data, size_t size, size_t count, void* user) {
  auto& fetch = *static_cast<IndexFetch*>(user);
  const std::string_view piece(data, size * count);
  // Longer than promised, or no index: nothing more is worth reading.
  if (static_cast<int64_t>(piece.size()) > fetch.limit - fetch.received) return 0;
  fetch.received += static_cast<int64_t>(piece.size());
  fetch.digest.Update(piece);
  return fetch.reader.Append(piece) ? piece.size() : 0;  // 0 ends the transfer
}

// The entries a record of the index may patch: those whose local copy is
// another version than the listed one, found by the record's path and its
// two versions. A key of 64 bits each, sorted, the path compared only when
// the keys meet: a list of many changed files costs little more here.
class Candidates {
 public:
  explicit Candidates(const std::vector<File>& list) : list_(list) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].localKnown && !list[i].IsEndMarker())
        byKey_.push_back({KeyOf(ToUtf8(list[i].path)), static_cast<uint32_t>(i), kNone});
    std::sort(byKey_.begin(), byKey_.end(), [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
  }
  // The first record of an entry's versions is the one kept, as it is the
  // one a run takes.
  bool Keep(std::string_view path, const Md5Digest& oldHash, const Md5Digest& newHash) {
    const uint64_t key = KeyOf(path);
    auto at = std::lower_bound(byKey_.begin(), byKey_.end(), key,
                               [](const Candidate& c, uint64_t k) { return c.key < k; });
    for (; at != byKey_.end() && at->key == key; ++at) {
      const File& entry = list_[at->entry];
      if (at->record != kNone || entry.localHash != oldHash || entry.hash != newHash || ToUtf8(entry.path) != path)
        continue;
      at->record = kept_++;
      return true;
    }
    return false;
  }
  // (entry, record) for each entry a record was kept for, in list order.
  std::vector<std::pair<std::size_t, std::size_t>> Found() const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const Candidate& c : byKey_)
      if (c.record != kNone) found.emplace_back(c.entry, c.record);
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Candidate {
    uint64_t key;
    uint32_t entry, record;
  };
  static uint64_t KeyOf(std::string_view path) { return std::hash<std::string_view>()(path); }

  const std::vector<File>& list_;
  std::vector<Candidate> byKey_;
  uint32_t kept_ = 0;
};

}  // namespace

bool TDownloaderThread::FetchPatchIndex(const std::string& name, const Sha256Digest& digest,
                                        std::optional<int64_t> length, TPatchIndexReader& reader) {
  IndexFetch fetch{length.value_or(kMaxPatchIndexBytes), 0, {}, reader};
  url = ToUtf8(settings.address) + name;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectIndex);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // An answer that announces more than the limit is refused before its body.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(fetch.limit));
  BoundTransfer(handle);
  const auto fetched = static_cast<CURLcode>(PerformLogged(handle, "the patch index"));
  curl_easy_reset(handle);
  return fetched == CURLE_OK && (!length || fetch.received == *length) && fetch.digest.Final() == digest &&
         reader.Finish().empty();
}

// The patches of the planned files in list order, each request's answer
// cut where the index puts each patch; a patch whole and matching its
// digest goes to the decoders at once.
struct TDownloaderThread::PatchFetch {
  struct Piece {
    std::size_t file;  // the decoders' number for the file
    std::size_t k;
    const PatchIndex::Record* patch;
    const PatchSegment* segment;
    const std::u16string* path;
  };
  TDownloaderThread* self;
  TPatchDecoders& decoders;
  const PatchIndex& index;
  std::vector<Piece> pieces;
  std::size_t at = 0, end = 0;  // the piece arriving, and the request's end
  std::string bytes;            // of the piece arriving
  std::optional<TSha256> digest;  // of those bytes, as they arrive
  // A single patch's GET that goes on from the bytes held asks for a range
  // from `rangeFrom`; its answer is judged at its first byte, and one that
  // is neither that range nor the whole patch is `refused`.
  int64_t rangeFrom = 0;
  bool judged = true, refused = false;
  long status = 0;  // the last answer's HTTP status
};

size_t TDownloaderThread::PatchWriteCallback(char* data, size_t size, size_t count, void* user) {
  auto& fetch = *static_cast<PatchFetch*>(user);
  TDownloaderThread& self = *fetch.self;
  if (self.Terminated()) return 0;
  const std::size_t length = size * count;
  if (!fetch.judged) {
    fetch.judged = true;
    long status = 0;
    curl_easy_getinfo(self.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      // The whole patch again: the bytes held go.
      self.RewindReceived(self.received - static_cast<int64_t>(fetch.bytes.size()));
      fetch.bytes.clear();
    } else if (status != 206 || self.rangeAnswered != fetch.rangeFrom) {
      fetch.refused = true;
      return 0;
    }
    if (fetch.at < fetch.end) self.SetStatus(stDownloadingFile, *fetch.pieces[fetch.at].path);
  }
  for (std::size_t used = 0; used < length;) {
    if (fetch.at == fetch.end) return 0;  // more than the patches asked for
    const PatchFetch::Piece& piece = fetch.pieces[fetch.at];
    const auto expected = static_cast<std::size_t>(piece.segment->patchSize);
    if (fetch.bytes.empty()) {
      fetch.bytes.reserve(expected);
      fetch.digest.emplace();
      self.SetStatus(stDownloadingFile, *piece.path);
    }
    const std::size_t take = std::min(expected - fetch.bytes.size(), length - used);
    fetch.bytes.append(data + used, take);
    fetch.digest->Update(std::string_view(data + used, take));
    used += take;
    self.received += static_cast<int64_t>(take);
    if (fetch.bytes.size() < expected) continue;
    if (fetch.digest->Final() == piece.segment->digest)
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
// download.php batch, asked again from the first piece not whole after a
// cut (AskPatchesAgain, transfer/retry.cpp). What does not arrive whole in
// the end fails its file, which the download then fetches whole.
void TDownloaderThread::FetchPatches(PatchFetch& fetch, std::size_t end, bool batch) {
  // Without download.php each patch comes with a GET of its own.
  if (batch && batchesAsGets) {
    while (fetch.at < end) FetchPatches(fetch, fetch.at + 1, false);
    return;
  }
  for (int attempt = 0, stuck = 0;; ++attempt) {
    const std::size_t begin = fetch.at;
    const int64_t heldBefore = static_cast<int64_t>(fetch.bytes.size());
    const int code = FetchPatchesOnce(fetch, end, batch);
    if (batch && code == CURLE_HTTP_RETURNED_ERROR && BatchEndpointMissing(fetch.status) && !Terminated()) {
      batchesAsGets = true;
      NoteFailure(AddressForLog(url) + " answered HTTP status " + std::to_string(fetch.status) +
                  ": the files of its batches are fetched one GET each");
      return FetchPatches(fetch, end, true);
    }
    // An answer with bytes that are not the ones asked for, or an error
    // status a server may get over (5xx, 429), is asked again as a cut one
    // is; any other error status is final.
    const bool refused = fetch.refused || (code == CURLE_HTTP_RETURNED_ERROR && ServerMayRecover(fetch.status));
    const bool further = fetch.at > begin || (!batch && static_cast<int64_t>(fetch.bytes.size()) > heldBefore);
    if (fetch.at >= end || !AskPatchesAgain(code, refused, further, stuck)) break;
    SetStatus(stResumingFile, *fetch.pieces[fetch.at].path);
    ApplyUi();
  }
  for (; fetch.at < end; ++fetch.at) fetch.decoders.Fail(fetch.pieces[fetch.at].file);
  RewindReceived(received - static_cast<int64_t>(fetch.bytes.size()));
  fetch.bytes = {};
}

// One request for pieces [at, end): what arrived whole counts, whatever the
// ending. A batch drops the part of a piece a cut stopped and asks for that
// piece again; a single patch's GET goes on from it with a range (the
// patch's digest is checked whole, whichever answer brought its bytes).
int TDownloaderThread::FetchPatchesOnce(PatchFetch& fetch, std::size_t end, bool batch) {
  if (batch) {
    RewindReceived(received - static_cast<int64_t>(fetch.bytes.size()));
    fetch.bytes.clear();
  }
  fetch.rangeFrom = static_cast<int64_t>(fetch.bytes.size());
  fetch.judged = fetch.rangeFrom == 0;
  fetch.refused = false;
  const std::string range = std::to_string(fetch.rangeFrom) + "-";
  if (fetch.rangeFrom > 0) {
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &TDownloaderThread::RangeHeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    rangeAnswered = -1;
  }
  const std::size_t begin = fetch.at;
  std::string batchBody;
  if (batch) {
    std::string names;
    for (std::size_t i = begin; i < end; ++i) {
      const auto& piece = fetch.pieces[i];
      if (i > begin) names += ';';
      names += fetch.index.ObjectName(*piece.patch, piece.k);
    }
    batchBody = BatchBody(names);
    url = ToUtf8(settings.address) + "download.php";
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, batchBody.c_str());
  } else {
    url = ToUtf8(settings.address) + fetch.index.ObjectName(*fetch.pieces[begin].patch, fetch.pieces[begin].k);
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &PatchWriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  BoundTransfer(handle);
  fetch.end = end;
  const auto code = static_cast<CURLcode>(PerformLogged(handle, "patches"));
  fetch.status = HttpStatus(handle);
  // A patch that does not arrive costs the patch, not the run; its cause is
  // kept for a run that fails later. A patch refused by its own check has
  // ended the transfer itself.
  if (code != CURLE_OK && code != CURLE_WRITE_ERROR && !Terminated()) NoteTransferFailure(handle, code, "a patch");
  curl_easy_reset(handle);
  return code;
}

int TDownloaderThread::ApplyPatches(const Manifest& manifest, std::vector<File>& list) {
  const std::string indexName = manifest.PatchIndexName();
  const std::optional<int64_t> indexSize = manifest.PatchIndexSize();
  Sha256Digest indexDigest;
  const bool candidates = std::any_of(list.begin(), list.end(), [](const File& f) { return f.localKnown; });
  if (!candidates || !ParsePatchIndexName(indexName, indexDigest) || Terminated()) return 0;
  // An index that does not arrive, is not the one the list names or not of
  // the length it promises costs the patches and nothing else; so does a
  // promise no index can keep.
  if (indexSize && (*indexSize <= 0 || *indexSize > kMaxPatchIndexBytes)) return 0;
  // Only the records of this run's candidates are kept: the others are
  // checked as they pass and left.
  Candidates found(list);
  TPatchIndexReader reader([&found](std::string_view path, const Md5Digest& oldHash, const Md5Digest& newHash) {
    return found.Keep(path, oldHash, newHash);
  });
  if (!FetchPatchIndex(indexName, indexDigest, indexSize, reader)) return 0;
  const PatchIndex index = reader.Take();

  // What each patched file costs is what its patches weigh.
  std::vector<std::pair<std::size_t, const PatchIndex::Record*>> plan;
  int64_t patchBytes = 0;
  for (const auto& [i, record] : found.Found()) {
    const File& entry = list[i];
    const PatchIndex::Record& patch = index.Records()[record];
    // A patch is worth it only when it weighs less than the object, and it
    // must make the length the list promises: without that promise nothing
    // bounds what a crafted index would have written.
    if (index.PatchBytes(patch) >= entry.size) continue;
    if (entry.unpackedLength == File::kUnknownLength || patch.newLength != entry.unpackedLength) continue;
    // A segment that needs more than the decoders' whole budget at once (the
    // larger segments older publishes made) would take the run past its
    // memory bound: such a file comes whole, until a publish remakes its
    // patches in today's segments.
    const std::span<const PatchSegment> segments = index.Segments(patch);
    if (std::any_of(segments.begin(), segments.end(), [&](const PatchSegment& segment) {
          return segment.oldLength + segment.outputLength + segment.patchSize > budget.patchMemory;
        }))
      continue;
    plan.emplace_back(i, &patch);
    patchBytes += index.PatchBytes(patch);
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
  PatchFetch fetch{this, decoders, index, {}, 0, 0, {}, {}};
  for (const auto& [i, patch] : plan) {
    const std::span<const PatchSegment> segments = index.Segments(*patch);
    const std::size_t file =
        decoders.AddFile(list[i].path, TemporaryPath(list[i].path), list[i].hash, segments.size());
    for (std::size_t k = 0; k < segments.size(); ++k)
      fetch.pieces.push_back({file, k, patch, &segments[k], &list[i].path});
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
      if (!names.insert(index.ObjectName(*piece.patch, piece.k)).second) break;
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
        FinishedFile{TemporaryPath(list[i].path), list[i].path, LooksLikeProgram(decoders.FirstBytes(file)),
                     decoders.Written(file)});
    patched[i] = true;
    ++count;
  }
  // A file that cannot replace its target (the game holds it, say) fails
  // alone, with its box: fetched whole it would fail the same way, so it
  // leaves the list with the others, and the run goes on without it.
  if (!CommitFinishedFiles()) notPlaced = true;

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
