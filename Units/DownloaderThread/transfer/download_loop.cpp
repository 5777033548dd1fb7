// The download phase: folders first, then every large entry with a GET of
// its own, then the rest in download.php batches, as plan/requests.h plans
// them. Each batch's files are put in place while the next batch arrives.
#include <curl/curl.h>

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include "platform/counter.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/plan/requests.h"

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
  const bool wayMade = MakeWayForTemporaries(list);
  if (std::none_of(list.begin(), list.end(), [](const File& entry) { return !entry.IsEndMarker(); })) {
    ShowFailure(stCouldNotUpdate);
    return false;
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
  // A file that failed alone (its box shown) fails the run once the rest
  // has arrived.
  if (digestMismatch || !wayMade || notPlaced) {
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
    const bool ok = TransferOneLarge(single);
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
[[nodiscard]] std::future<CommitFailure> StartCommit(const std::vector<FinishedFile>& files) {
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
    // The transfer fails unless it ends standing at the batch's end.
    const bool transferred = TransferBatch(begin, end);
    const bool earlierInPlace = awaitCommit();
    if (!transferred || !earlierInPlace) {
      // The files finished before a failure are whole and checked: they
      // stay. One box for a run's files that could not take their place.
      const CommitFailure failure = CommitFiles(std::exchange(finishedFiles, {}));
      // Its verdict is not needed: the batch has failed either way; only
      // its box counts.
      if (earlierInPlace) (void)ReportCommit(failure);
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
