// The download phase: folders first, then every large entry with a GET of
// its own, then the rest in download.php batches.
#include "Units/DownloaderThread/plan/requests.h"

#include <curl/curl.h>

#include <algorithm>
#include <future>
#include <set>
#include <system_error>
#include <utility>

#include "platform/counter.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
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
  std::string url = ToUtf8(address) + Escape(ToUtf8(slashed)) + ".bz2";
  for (std::size_t at; (at = url.find("%2F")) != std::string::npos;) url.replace(at, 3, "/");
  return url;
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

bool TDownloaderThread::DownloadFiles(std::vector<File>& list) {
  for (const std::u16string& folder : FoldersToCreate(list)) {
    if (DirectoryExists(folder)) continue;
    if (const int error = CreateDirectory(folder)) {
      MessageBox(folder, IntToStr(error), MB_OK);
      ShowFailure(stCouldNotUpdate);
      return false;
    }
  }
  if (list.empty()) {
    SetStatus(stUpToDate);
    ApplyUi();
    return true;
  }
  const std::u16string gameFolder = ExtractFilePath(LauncherFolder() + settings.gamePath);
  if (!gameFolder.empty() && ForceDirectories(gameFolder) != 0)
    MessageBox(u"Nie utworzono dla run_custom", u"", MB_ICONERROR);

  ui.SetTaskbarState(2);
  list_ = &list;
  current = 0;
  received = 0;
  ui.SetTotalPos(0).SetTotalMax(totalBytes);
  ApplyUi();
  startCounter = QueryPerformanceCounter();
  if (!TransferLarge(list) || !TransferBatches(list)) return false;
  if (digestMismatch) {
    ShowFailure(stCouldNotUpdate);
    return false;
  }
  SetStatus(stMayStartGame);
  ApplyUi();
  return true;
}

bool TDownloaderThread::TransferLarge(std::vector<File>& list) {
  while (list[current].size > kLargeFile) {
    CURL* single = curl_easy_init();
    if (!single) {
      ShowFailure(stCouldNotUpdate);
      return false;
    }
    url = SingleFileUrl(settings.address, list[current].path);
    curl_easy_setopt(single, CURLOPT_URL, url.c_str());
    // A response that ended before its stream did leaves `current` on the
    // entry: that is a failed transfer, not a reason to ask again.
    const bool ok = PerformFileTransfer(single, current + 1);
    curl_easy_cleanup(single);
    if (!ok) {
      CloseStream();
      ShowFailure(stCouldNotUpdate);
      return false;
    }
  }
  return true;
}

namespace {

// Puts `files` in place on a thread of its own; here, when none can start.
// The caller keeps `files` until the future is done.
std::future<CommitFailure> StartCommit(const std::vector<FinishedFile>& files) {
  try {
    return std::async(std::launch::async, [&files] { return CommitFiles(files); });
  } catch (const std::system_error&) {
    std::promise<CommitFailure> done;
    done.set_value(CommitFiles(files));
    return done.get_future();
  }
}

}  // namespace

// A batch's files reach the disk and their places while the next batch
// arrives; the next batch's files are put in place only after them.
bool TDownloaderThread::TransferBatches(std::vector<File>& list) {
  const auto batches = PlanBatches(list, current);
  if (!batches.empty()) {
    curl_easy_reset(handle);
    url = ToUtf8(settings.address) + "download.php";
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  }
  std::vector<FinishedFile> committingFiles;
  std::future<CommitFailure> committing;  // after the files: waited for before they go
  // The previous batch's files in place; false, after its box, when one
  // could not take its place.
  const auto awaitCommit = [&] {
    if (!committing.valid()) return true;
    const CommitFailure failure = committing.get();
    committingFiles.clear();
    return ReportCommit(failure);
  };
  const auto fail = [&] {
    CloseStream();
    ShowFailure(stCouldNotUpdate);
    return false;
  };
  for (const auto& [begin, end] : batches) {
    // A file in both batches: the earlier copy takes its place first.
    if (committing.valid() && MayShareAFile(committingFiles, list, begin, end) && !awaitCommit()) return fail();
    const std::string batchBody = BatchBody(BatchNameList(list, begin, end));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, batchBody.c_str());
    // The transfer fails unless it ends standing at the batch's end.
    const bool transferred = PerformFileTransfer(handle, end, false);
    const bool earlierInPlace = awaitCommit();
    if (!transferred || !earlierInPlace) {
      // The files finished before a failure are whole and checked: they
      // stay. One box for a run's files that could not take their place.
      const CommitFailure failure = CommitFiles(std::exchange(finishedFiles, {}));
      if (earlierInPlace) ReportCommit(failure);
      return fail();
    }
    committingFiles = std::exchange(finishedFiles, {});
    committing = StartCommit(committingFiles);
  }
  if (!awaitCommit()) return fail();
  // Every stream must have ended: a response cut short leaves an entry open.
  if (!list[current].IsEndMarker()) return fail();
  return true;
}

void TDownloaderThread::ShowFailure(int32_t status) {
  SetStatus(status);
  ApplyUi();
}
