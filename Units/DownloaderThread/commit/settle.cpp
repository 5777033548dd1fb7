// A finished file's way to the commit: whole and matching, it waits in
// finishedFiles for the transfer's commit; otherwise its temporary goes and
// the transfer's one "Hashes mismatch!" box is shown.
#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"

// A file whose stream has ended takes its place only when it is whole (its
// stream is all its object holds) and its digest matches; otherwise the
// previous copy stays and the rest of the transfer goes on.
void TDownloaderThread::SettleFile(const HeldFile& file, bool whole) {
  if (whole && file.matches) {
    if (discardChecked) {
      DiscardTemporary(file.finished.temporary);
    } else {
      finishedFiles.push_back(file.finished);
    }
    return;
  }
  DiscardTemporary(file.finished.temporary);
  digestMismatch = true;
  // One box for a transfer: a response that lost a stream shifts every
  // later stream of it onto the wrong entry, and one box says enough.
  if (!mismatchShown) MessageBox(u"Hashes mismatch!", (*list_)[file.entry].path, MB_ICONERROR);
  mismatchShown = true;
}

// After each transfer: the checked files reach the disk, then replace their
// targets (CommitFiles).
bool TDownloaderThread::CommitFinishedFiles() {
  const CommitFailure failure = CommitFiles(finishedFiles);
  finishedFiles.clear();
  return ReportCommit(failure);
}

// One box for a transfer's files, the first that could not take its place.
bool TDownloaderThread::ReportCommit(const CommitFailure& failure) {
  if (failure.error == 0) return true;
  MessageBox(failure.target, IntToStr(failure.error), MB_OK);
  return false;
}
