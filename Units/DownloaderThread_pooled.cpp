// Transfers whose objects are unpacked on the pool: the transfer thread cuts
// each response into its objects by the list's sizes, in list order, hands
// their bytes to the pool, and collects the outcomes in list order. Every
// function here runs on the update worker.
#include <algorithm>

#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread_pool.h"
#include "Units/DownloaderThread_stream.h"

void TDownloaderThread::StartPooledTransfer() {
  pooling = UnpackWorkerCount() > 1;
  if (!pooling) return;
  if (!pool) pool = std::make_unique<TUnpackPool>(UnpackWorkerCount());
  pooled.clear();
  openJob.reset();
  cutOpen = false;
  poolFailed = false;
  collectedThrough = current;
  shownEntry = transferEnd;  // nothing shown yet
}

// The next object of the response begins: the entry `current`. Every object
// but the response's last ends where the list's size says; the last one
// takes the rest of the response.
void TDownloaderThread::StartPooledFile() {
  const File& entry = (*list_)[current];
  auto job = std::make_shared<UnpackJob>();
  std::u16string target = entry.path;
  // The launcher's own executable, first of a run, goes beside the running one.
  if (current == 0 && entry.path == ExtractFileName(ExecutablePath())) target += u".new";
  job->temporary = TemporaryPath(target);
  job->hash = entry.hash;
  job->unpackedLength = entry.unpackedLength;
  job->sized = current + 1 < transferEnd;
  cutLeft = entry.size;
  cutOpen = true;
  openJob = job;
  pooled.push_back({current, job, std::move(target), 0});
  pool->Add(job);
  if (received == 0 && current == 0) {
    ShowPooledFile(pooled.front());  // the first file of the run shows at once
    ApplyUi();
  }
}

void TDownloaderThread::EndPooledCut() {
  pool->EndInput(*openJob, true);
  openJob.reset();
  cutOpen = false;
  ++current;
}

size_t TDownloaderThread::ReceivePooledPiece(const char* data, size_t length) {
  // A run asked to stop (its window is closing) ends the transfer here.
  if (Terminated()) return 0;
  if (received == 0) {
    ui.SetDetailsVisible(true).SetSpeedText(u"");
    sampleReceived = 0;
  }
  CollectPooled(false);
  if (poolFailed) return 0;

  const auto piece = std::make_shared<const std::string>(data, length);
  for (std::size_t offset = 0; offset < length;) {
    if (!cutOpen) {
      if (current >= transferEnd) return 0;  // cannot happen: the last object takes the rest
      StartPooledFile();
    }
    UnpackJob& job = *openJob;
    std::size_t take = length - offset;
    if (job.sized) take = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(take), cutLeft));
    if (take > 0) pool->Feed(job, {piece, offset, take});
    if (!pooled.empty() && pooled.back().job == openJob) pooled.back().handed += static_cast<int64_t>(take);
    offset += take;
    if (job.sized && (cutLeft -= static_cast<int64_t>(take)) <= 0) EndPooledCut();
  }

  received += static_cast<int64_t>(length);
  ui.SetTotalPos(received);
  // The per-file bar follows the oldest file not yet unpacked.
  if (!pooled.empty()) {
    if (pooled.front().entry != shownEntry) ShowPooledFile(pooled.front());
    ui.SetFilePos(pooled.front().handed);
  }
  StageSizeAndSpeed();
  ApplyUi();
  return length;
}

void TDownloaderThread::ShowPooledFile(const PooledFile& file) {
  const File& entry = (*list_)[file.entry];
  shownEntry = file.entry;
  SetStatus(stDownloadingFile, entry.path);
  ui.SetFilePos(file.handed).SetFileMax(entry.size);
}

// Takes the outcomes of the finished files at the front, in list order;
// `wait` waits for every file of the transfer.
void TDownloaderThread::CollectPooled(bool wait) {
  while (!pooled.empty()) {
    PooledFile& file = pooled.front();
    if (!pool->Done(*file.job)) {
      if (!wait) return;
      pool->WaitDone(*file.job);
    }
    TakePooledOutcome(file);
    pooled.pop_front();
  }
}

void TDownloaderThread::TakePooledOutcome(const PooledFile& file) {
  const File& entry = (*list_)[file.entry];
  const UnpackJob& job = *file.job;
  const bool whole = job.outcome == UnpackOutcome::Checked || job.outcome == UnpackOutcome::Mismatch;
  // After a failure the later files count as never received.
  if (poolFailed) {
    if (job.outcome == UnpackOutcome::Checked) DeleteTemporary(job.temporary);
    return;
  }
  switch (job.outcome) {
    case UnpackOutcome::Checked:
      if (discardChecked) {
        DeleteTemporary(job.temporary);
      } else {
        finishedFiles.push_back({job.temporary, file.target, LooksLikeProgram(job.firstBytes)});
      }
      break;
    case UnpackOutcome::Mismatch:
      // The previous copy of the file stays; the rest of the transfer goes on.
      digestMismatch = true;
      if (!mismatchShown) MessageBox(u"Hashes mismatch!", entry.path, MB_ICONERROR);
      mismatchShown = true;
      break;
    case UnpackOutcome::CannotCreate:
      MessageBox(file.target, IntToStr(job.code), MB_OK);
      break;
    case UnpackOutcome::Bzip2Error:
      ShowBzip2Error(job);
      break;
    case UnpackOutcome::LongerThanListed:
      MessageBox(kLongerThanListedMessage, entry.path, MB_ICONERROR);
      break;
    case UnpackOutcome::WriteFailed:
    case UnpackOutcome::Unfinished:
    case UnpackOutcome::Pending:
      break;
  }
  if (whole) collectedThrough = file.entry + 1;
  if (whole && job.trailing) ShowBzip2Error(job);
  if (!whole || job.trailing) FailPooledTransfer();
}

// The box shows the piece that held the error; a decompressor that could not
// start (out of memory) has none.
void TDownloaderThread::ShowBzip2Error(const UnpackJob& job) {
  const std::u16string piece = job.errorPiece ? Utf8ToUtf16(*job.errorPiece) : std::u16string();
  MessageBox(piece, u"BZ_Error: " + IntToStr(job.code), MB_OK);
}

// The transfer fails: the files behind are not waited for.
void TDownloaderThread::FailPooledTransfer() {
  poolFailed = true;
  for (const PooledFile& file : pooled) pool->Cancel(*file.job);
}

// After curl_easy_perform: ends the last object's input, waits for every
// file of the transfer, and leaves `current` on the first entry that did not
// arrive whole. False when a file failed the transfer.
bool TDownloaderThread::FinishPooledTransfer() {
  if (cutOpen) pool->EndInput(*openJob, false);
  openJob.reset();
  cutOpen = false;
  // A run asked to stop does not wait for unpacking it would throw away; the
  // files that are whole already are kept.
  if (Terminated())
    for (const PooledFile& file : pooled) pool->Cancel(*file.job);
  CollectPooled(true);
  current = collectedThrough;
  pooling = false;
  return !poolFailed;
}
