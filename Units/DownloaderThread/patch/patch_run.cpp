// The run's patch step, between the check and the download: a file whose
// local copy is a version the list's patch index starts from is made from
// its patches instead of its whole object. The index is fetched only when
// such a file may exist, and checked against the digest its name carries;
// each patch is checked against its SHA-256 before a decoder sees it; the
// file's MD5 decides, as for an object. Any failure leaves the entry to the
// download, so the file still arrives whole in the same run.
#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "platform/files.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/patch/patch_codec.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/transfer/progress_texts.h"
#include "Units/DownloaderThread/unpack/codec.h"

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

// The first bytes of a file, enough to tell a program.
constexpr std::size_t kFirstBytes = 4;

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

bool TDownloaderThread::PatchOneFile(const File& entry, const PatchEntry& patch) {
  TFileHandle old = TFileHandle::OpenRead(entry.path);
  if (!old.IsOpen()) return false;
  const std::string temporary = TemporaryPath(entry.path);
  TFileHandle out = TFileHandle::CreateTemporary(temporary);
  if (!out.IsOpen()) return false;  // the download shows the box for it
  TMd5 md5;
  std::string firstBytes;
  bool made = true;
  for (std::size_t k = 0; made && k < patch.segments.size() && !Terminated(); ++k) {
    const PatchSegment& segment = patch.segments[k];
    std::string bytes;
    made = FetchBounded(PatchObjectName(patch, k), static_cast<std::size_t>(segment.patchSize), bytes) &&
           static_cast<int64_t>(bytes.size()) == segment.patchSize && Sha256Of(bytes) == segment.digest;
    if (!made) break;
    received += segment.patchSize;
    ui.SetTotalPos(received).SetDownloadText(DownloadSizeText(received, totalBytes));
    ApplyUi();
    // The old window: a local file shorter than the index says is another
    // version than its digest claims, and fails here.
    std::string window(static_cast<std::size_t>(segment.oldLength), '\0');
    made = old.Seek(segment.oldOffset) &&
           (segment.oldLength == 0 || old.Read(window.data(), window.size()) == segment.oldLength);
    std::string output(static_cast<std::size_t>(segment.outputLength), '\0');
    made = made && ApplyPatch(window, bytes, output.data(), segment.outputLength).empty() &&
           out.Write(output.data(), output.size());
    if (!made) break;
    md5.Update(output.data(), output.size());
    if (firstBytes.size() < kFirstBytes) firstBytes += output.substr(0, kFirstBytes - firstBytes.size());
  }
  out.Close();
  if (!made || Terminated() || md5.Final() != entry.hash) {
    DiscardTemporary(temporary);
    return false;
  }
  finishedFiles.push_back(FinishedFile{temporary, entry.path, LooksLikeProgram(firstBytes)});
  return true;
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
  std::vector<bool> patched(list.size(), false);
  int count = 0;
  for (const auto& [i, patch] : plan) {
    if (Terminated()) break;
    SetStatus(stDownloadingFile, list[i].path);
    ApplyUi();
    if (PatchOneFile(list[i], *patch)) {
      patched[i] = true;
      ++count;
    }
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
