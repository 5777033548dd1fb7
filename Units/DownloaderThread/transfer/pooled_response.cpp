// Transfers whose objects are unpacked on the pool: the transfer thread cuts
// each response into its objects by the list's sizes, in list order, hands
// their bytes to the pool, and collects the outcomes in list order. The cuts
// are a guess that holds for every list publish writes: each worker checks
// that its object's stream ends exactly at its cut. Where one does not, the
// objects after it were cut in the wrong places; they are dropped, and the
// response is taken again from there on the transfer's own thread, from
// the bytes kept for that, so that the outcome is the one-thread outcome.
// Every function here runs on the update worker.
#include <algorithm>

#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/pool.h"
#include "Units/DownloaderThread/unpack/one_thread.h"

namespace {

// The response's bytes kept from the oldest object whose end is not yet
// confirmed. Past this the transfer waits for that object (at most one
// batch's worth is ever needed).
constexpr int64_t kRetainedLimit = 32 << 20;

}  // namespace

void TDownloaderThread::StartPooledTransfer() {
  pooling = UnpackWorkerCount() > 1;
  if (!pooling) return;
  if (!pool) pool = std::make_unique<TUnpackPool>(UnpackWorkerCount());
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
// last one takes the rest of the response.
void TDownloaderThread::StartPooledFile(int64_t start) {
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
  cutLeft = std::max<int64_t>(0, entry.size);
  cutOpen = true;
  openJob = job;
  pooled.push_back({current, job, std::move(target), 0, start});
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
  const auto piece = std::make_shared<const std::string>(data, length);
  const int64_t pieceStart = pooledTaken;
  retained.push_back(piece);
  pooledTaken += static_cast<int64_t>(length);
  // A resync takes this piece too, from the bytes kept.
  if (!SettlePooled()) return 0;

  for (std::size_t offset = 0; pooling && offset < length;) {
    if (!cutOpen) {
      if (current >= transferEnd) return 0;  // cannot happen: the last object takes the rest
      StartPooledFile(pieceStart + static_cast<int64_t>(offset));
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

bool TDownloaderThread::SettlePooled() {
  CollectPooled(pool->Troubled() != troubleSeen ? Collect::ThroughTrouble : Collect::Finished);
  if (poolFailed) return false;
  if (resyncing) return Resync();
  DropRetained();
  return true;
}

void TDownloaderThread::ShowPooledFile(const PooledFile& file) {
  const File& entry = (*list_)[file.entry];
  shownEntry = file.entry;
  SetStatus(stDownloadingFile, entry.path);
  ui.SetFilePos(file.handed).SetFileMax(entry.size);
}

// Takes the outcomes at the front, in list order: those finished, those up
// to the troubled one the pool reported, or all of them.
void TDownloaderThread::CollectPooled(Collect which) {
  while (!pooled.empty()) {
    PooledFile& file = pooled.front();
    if (!pool->Done(*file.job)) {
      if (which == Collect::Finished) return;
      if (which == Collect::ThroughTrouble && pool->Troubled() == troubleSeen) return;
      pool->WaitDone(*file.job);
    }
    TakePooledOutcome(file);
    pooled.pop_front();
  }
}

void TDownloaderThread::TakePooledOutcome(const PooledFile& file) {
  const File& entry = (*list_)[file.entry];
  const UnpackJob& job = *file.job;
  if (job.troubled) ++troubleSeen;
  // After a failure, or once the response is taken again from an earlier
  // object, the later files count as never received.
  if (poolFailed || resyncing) {
    if (job.outcome == UnpackOutcome::Checked) DeleteTemporary(job.temporary);
    return;
  }
  const HeldFile ended{file.entry, job.outcome == UnpackOutcome::Checked,
                       {job.temporary, file.target, LooksLikeProgram(job.firstBytes)}};
  switch (job.outcome) {
    case UnpackOutcome::Checked:
    case UnpackOutcome::Mismatch:
      if (!job.after.empty()) {
        // The stream ended before its cut. Bytes that begin no stream are
        // the object's own: it fails, and the next object is where the list
        // puts it (its cut). Another stream begins the next object right
        // there, and the later cuts were wrong.
        if (ClassifyStreamStart(job.after.data(), job.after.size()) != StreamStart::Junk) {
          return StartResync(file.entry, file.start, &ended, file.start + job.streamEnd);
        }
        SettleFile(ended, false);
      } else {
        SettleFile(ended, true);
      }
      collectedThrough = file.entry + 1;
      if (job.trailing) {
        ShowBzip2Error(job);
        FailPooledTransfer();
      }
      return;
    case UnpackOutcome::PastItsCut:
      return StartResync(file.entry, file.start, nullptr, file.start);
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
  FailPooledTransfer();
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

// The entry `entry`, whose object the list puts at `listed`, is where the
// response is taken again on this thread, from its byte `from`: from the
// object's start, or, with `ended`, right after its stream, which `ended`
// holds. The files after it on the pool are dropped.
void TDownloaderThread::StartResync(std::size_t entry, int64_t listed, const HeldFile* ended, int64_t from) {
  resyncing = true;
  for (const PooledFile& file : pooled) pool->Cancel(*file.job);
  current = entry;
  listedStart = listed;
  responseTaken = from;
  skipLeft = 0;
  lookahead.clear();
  deciding = ended != nullptr;
  if (deciding) {
    held = *ended;
    heldEnd = from;
    AdvanceCurrent();
  }
}

// Every pooled file has been collected; the kept bytes from the resync's
// start go through the one-thread transfer, and so does the rest of the
// response.
bool TDownloaderThread::Resync() {
  CollectPooled(Collect::All);
  openJob.reset();
  cutOpen = false;
  pooling = false;
  resyncing = false;
  int64_t start = retainedStart;
  const auto kept = std::move(retained);
  retained.clear();
  for (const auto& piece : kept) {
    const int64_t end = start + static_cast<int64_t>(piece->size());
    if (end > responseTaken) {
      const auto from = static_cast<std::size_t>(std::max<int64_t>(0, responseTaken - start));
      if (!TakeSequential(piece->data() + from, piece->size() - from, *piece)) return false;
    }
    start = end;
  }
  return true;
}

// Drops the kept bytes that no resync can need: those before the oldest
// uncollected object cut by size (the response's last object is never
// taken again), and never those not yet cut into objects.
void TDownloaderThread::DropRetained() {
  int64_t keep = pooledFed;
  if (!pooled.empty() && pooled.front().job->sized) keep = pooled.front().start;
  while (!retained.empty() && retainedStart + static_cast<int64_t>(retained.front()->size()) <= keep) {
    retainedStart += static_cast<int64_t>(retained.front()->size());
    retained.pop_front();
  }
}

// Keeps the bytes kept bounded: past the limit, waits for the oldest
// objects, whose input is complete.
bool TDownloaderThread::BoundRetained() {
  while (pooledTaken - retainedStart > kRetainedLimit && !pooled.empty() && pooled.front().job != openJob) {
    pool->WaitDone(*pooled.front().job);
    if (!SettlePooled()) return false;
    if (!pooling) return true;
  }
  return true;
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
