// A resync: where an object's stream did not end at the cut the list's sizes
// made, the objects after it were cut in the wrong places. They are dropped,
// and the response is taken again from there on the transfer's own thread
// (one_thread_response.cpp), from the bytes kept for that, so that the
// outcome is the one-thread outcome. Runs on the update worker.
#include <algorithm>

#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/unpack/pool.h"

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
  // The budget's bound: past it the transfer waits for the oldest object
  // (the open one's bytes are all kept, at most a batch's largest member).
  while (pooledTaken - retainedStart > static_cast<int64_t>(budget.retainedBytes) && !pooled.empty() &&
         pooled.front().job != openJob) {
    pool->WaitDone(*pooled.front().job);
    if (!SettlePooled()) return false;
    if (!pooling) return true;
  }
  return true;
}
