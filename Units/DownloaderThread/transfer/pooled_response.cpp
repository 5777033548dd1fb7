// Transfers whose objects are unpacked on the pool: the transfer thread cuts
// each response into its objects by the list's sizes, in list order, hands
// their bytes to the pool, and collects the outcomes in list order. The cuts
// are a guess that holds for every list publish writes: each worker checks
// that its object's stream ends exactly at its cut. Where one does not, the
// objects after it were cut in the wrong places; they are dropped, and the
// response is taken again from there on the transfer's own thread, from
// the bytes kept for that, so that the outcome is the one-thread outcome.
// Here the cutting and handing over; the outcomes are collected in
// pooled_outcomes.cpp, a resync is pooled_resync.cpp. Every function here
// runs on the update worker.
#include <bzlib.h>

#include <algorithm>

#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/resume/resume_point.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/one_thread.h"
#include "Units/DownloaderThread/unpack/pool.h"

void TDownloaderThread::StartPooledTransfer() {
  pooling = budget.unpackWorkers > 1 && !onlyOneThread;
  if (!pooling) return;
  if (!pool) pool = std::make_unique<TUnpackPool>(budget);
  pooled.clear();
  openJob.reset();
  cutOpen = false;
  poolFailed = false;
  resyncing = false;
  collectedThrough = current;
  shownEntry = transferEnd;  // nothing shown yet
  retained.clear();
  retainedStart = 0;
  pooledTaken = 0;
  pooledFed = 0;
  troubleSeen = pool->Troubled();
}

// The next object of the response begins at `start`: the entry `current`.
// Every object but the response's last ends where the list's size says; the
// last one takes the rest of the response. `first` is the object's first
// byte here. False when it cannot start (its box shown).
bool TDownloaderThread::StartPooledFile(int64_t start, char first) {
  const File& entry = (*list_)[current];
  auto job = std::make_shared<UnpackJob>();
  std::u16string target = entry.path;
  // The launcher's own executable, first of a run, goes beside the running one.
  if (current == 0 && entry.path == ExtractFileName(ExecutablePath())) target += u".new";
  job->temporary = TemporaryPath(target);
  job->hash = entry.hash;
  job->unpackedLength = entry.unpackedLength;
  job->compressedLimit = CompressedLimit(entry);
  job->sized = current + 1 < transferEnd;
  job->resumable = resumableTransfer && !job->sized;
  job->statePath = ResumeStatePath(target);
  job->listedSize = entry.size;
  job->listedUnpacked = entry.unpackedLength;
  std::string madeUp;
  if (resumedJob && !GoOnFromKept(*job, first, madeUp)) return false;
  cutLeft = std::max<int64_t>(0, entry.size);
  cutOpen = true;
  openJob = job;
  pooled.push_back({current, job, std::move(target), 0, start});
  pool->Add(job);
  if (!madeUp.empty()) {
    auto bytes = std::make_shared<const std::string>(std::move(madeUp));
    pool->Feed(*job, {bytes, 0, bytes->size()});
  }
  if (received == 0 && current == 0) {
    ShowPooledFile(pooled.front());  // the first file of the run shows at once
    ApplyUi();
  }
  return true;
}

// The answer to a range request: the object goes on into the temporary the
// last attempt kept, its stream made to start at the resume point; the
// answer's first byte goes into that made-up start (resume_point.h).
bool TDownloaderThread::GoOnFromKept(UnpackJob& job, char first, std::string& madeUp) {
  const ResumePoint point = *resumedJob->resumePoint;
  const ResumedStart start = ResumeStreamAt(point, first);
  if (start.bytes.empty()) {
    MessageBox(u"", u"BZ_Error: " + IntToStr(BZ_MEM_ERROR), MB_OK);
    fileFailed = true;
    return false;
  }
  job.from = std::move(resumedJob);
  job.madeUpBytes = start.skip;
  job.bitShift = start.bitShift;
  if (job.unpackedLength != File::kUnknownLength)
    job.unpackedLength = job.unpackedLength - point.unpacked + static_cast<int64_t>(start.skip);
  const int64_t before = point.RangeStart() + 1 - static_cast<int64_t>(start.bytes.size());
  job.compressedLimit -= std::min(job.compressedLimit, before);
  madeUp = start.bytes;
  return true;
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
  const auto piece = std::make_shared<const std::string>(data, length);
  const int64_t pieceStart = pooledTaken;
  retained.push_back(piece);
  pooledTaken += static_cast<int64_t>(length);
  // A resync takes this piece too, from the bytes kept.
  if (!SettlePooled()) return 0;

  for (std::size_t offset = 0; pooling && offset < length;) {
    if (!cutOpen) {
      if (current >= transferEnd) return 0;  // cannot happen: the last object takes the rest
      if (!StartPooledFile(pieceStart + static_cast<int64_t>(offset), (*piece)[offset])) return 0;
      // A resumed object's first byte went into its made-up start.
      if (openJob->from) {
        pooled.back().handed = openJob->from->resumePoint->RangeStart() + 1;
        ++offset;
        continue;
      }
    }
    UnpackJob& job = *openJob;
    std::size_t take = length - offset;
    if (job.sized) take = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(take), cutLeft));
    if (take > 0) pool->Feed(job, {piece, offset, take});
    if (!pooled.empty() && pooled.back().job == openJob) pooled.back().handed += static_cast<int64_t>(take);
    offset += take;
    if (job.sized && (cutLeft -= static_cast<int64_t>(take)) <= 0) EndPooledCut();
  }
  if (pooling) pooledFed = pooledTaken;
  if (pooling && !BoundRetained()) return 0;

  received += static_cast<int64_t>(length);
  ui.SetTotalPos(received);
  if (!pooling) {
    ui.SetFilePos(ConsumedForCurrentFile());
  } else if (!pooled.empty()) {
    // The per-file bar follows the oldest file not yet unpacked.
    if (pooled.front().entry != shownEntry) ShowPooledFile(pooled.front());
    ui.SetFilePos(pooled.front().handed);
  }
  StageSizeAndSpeed();
  ApplyUi();
  return length;
}

// Between pieces, and from libcurl's progress callback: false when the
// transfer must end. A worker that reports trouble is attended to at once:
// the files before it are waited for, so a failure ends the transfer within
// moments, whatever is still to come.
// libcurl calls it often, so it only looks at the pool when a worker has
// reported trouble; finished files are collected with the next piece.
bool TDownloaderThread::KeepTransferring() {
  if (Terminated()) return false;
  if (!pooling || pool->Troubled() == troubleSeen) return true;
  return SettlePooled();
}

void TDownloaderThread::ShowPooledFile(const PooledFile& file) {
  const File& entry = (*list_)[file.entry];
  shownEntry = file.entry;
  SetStatus(stDownloadingFile, entry.path);
  ui.SetFilePos(file.handed).SetFileMax(entry.size);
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
  const bool stopping = Terminated();
  if (stopping)
    for (const PooledFile& file : pooled) pool->Cancel(*file.job);
  CollectPooled(Collect::All);
  bool whole = !poolFailed;
  if (resyncing && !stopping) {
    whole = Resync();
  } else if (!resyncing) {
    current = collectedThrough;
  }
  resyncing = false;
  pooling = false;
  retained.clear();
  return whole;
}
