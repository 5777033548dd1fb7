// The outcomes of a pooled transfer's files, collected on the update worker
// in list order: a file that arrived whole goes to the commit (SettleFile),
// a failure shows its box and ends the transfer, and a stream that did not
// end at its cut starts a resync (pooled_resync.cpp).
#include "platform/messagebox.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/one_thread.h"
#include "Units/DownloaderThread/unpack/pool.h"

bool TDownloaderThread::SettlePooled() {
  CollectPooled(pool->Troubled() != troubleSeen ? Collect::ThroughTrouble : Collect::Finished);
  if (poolFailed) return false;
  if (resyncing) return Resync();
  DropRetained();
  return true;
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
    if (job.outcome == UnpackOutcome::Checked) DiscardTemporary(job.temporary);
    return;
  }
  const HeldFile ended{file.entry, job.outcome == UnpackOutcome::Checked,
                       {job.temporary, file.target, LooksLikeProgram(job.firstBytes), job.written}};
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
    case UnpackOutcome::Unfinished:
      unfinishedAtEnd = true;
      // Its temporary, kept up to its last block end; or, when it never
      // opened one, the one the attempt before it kept.
      if (job.keptFile.IsOpen()) {
        resumedJob = file.job;
      } else if (job.from && job.from->keptFile.IsOpen()) {
        resumedJob = job.from;
      }
      break;
    case UnpackOutcome::WriteFailed:
      NoteFailure("cannot write " + job.temporary + ": " + ErrorText(job.code));
      break;
    case UnpackOutcome::Pending:
      break;
  }
  if (job.outcome != UnpackOutcome::Unfinished) fileFailed = true;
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
