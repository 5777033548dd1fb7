// The unpacking pool: the objects of a response (one bzip2 stream per entry)
// are unpacked, hashed and written on several processors while the transfer
// goes on. The transfer thread cuts the response into objects and hands
// their bytes over in list order; each worker takes the next object, unpacks
// it with a decompressor of its own, and its writer thread hashes and writes
// the output into the object's temporary. The transfer thread reads the
// outcomes back in list order, so boxes and renames keep the list's order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Units/DownloaderThread/run/budget.h"
#include "Units/DownloaderThread/unpack/job.h"

class TUnpackWorker;
class TBlockDecoders;

class TUnpackPool {
 public:
  // The budget's workers (a decoder and its writer thread each), block
  // decoders and bound on the bytes in flight.
  explicit TUnpackPool(const RunBudget& budget);
  // `workers` workers, within the budget of as many processors.
  explicit TUnpackPool(unsigned workers) : TUnpackPool(MakeRunBudget(workers, workers)) {}
  ~TUnpackPool();
  TUnpackPool(const TUnpackPool&) = delete;
  TUnpackPool& operator=(const TUnpackPool&) = delete;

  // The transfer thread's side.
  //
  // Queues a job; its bytes follow with Feed.
  void Add(const std::shared_ptr<UnpackJob>& job);
  // Hands bytes of the job over; waits while the bytes in flight (handed
  // over, not yet unpacked) are at the limit, which bounds the memory.
  void Feed(UnpackJob& job, PieceSlice slice);
  // No more bytes: `complete` when the object got all its bytes.
  void EndInput(UnpackJob& job, bool complete);
  // The job's remaining bytes are dropped and it ends as Unfinished, unless
  // it has ended already.
  void Cancel(UnpackJob& job);
  bool Done(const UnpackJob& job);
  void WaitDone(const UnpackJob& job);
  // How many jobs have ended troubled (UnpackJob::troubled) so far.
  unsigned Troubled() const { return troubled_; }

  // The workers' side.
  //
  // The next job, or null when the pool is being destroyed.
  [[nodiscard]] std::shared_ptr<UnpackJob> TakeJob();
  // The job's next slice, after giving back the bytes of the previous one
  // (`releasedBytes`, set to 0 once given back, so that a caller that asks
  // again after a false gives nothing back twice); false when its input has
  // ended or it was cancelled.
  [[nodiscard]] bool NextSlice(UnpackJob& job, std::size_t& releasedBytes, PieceSlice& slice);
  bool Cancelled(UnpackJob& job);
  // Whether the job's input ended with all of its bytes.
  bool InputComplete(UnpackJob& job);
  // The decoder has its verdict before the input ended: the bytes it has not
  // taken (and `releasedBytes`) are given back, and later ones dropped.
  void Abandon(UnpackJob& job, std::size_t& releasedBytes);
  void Finish(UnpackJob& job, UnpackOutcome outcome, bool troubled);

 private:
  std::mutex lock_;
  std::condition_variable jobQueued_, room_, finished_;
  std::deque<std::shared_ptr<UnpackJob>> waiting_;  // not yet taken by a worker
  std::deque<std::shared_ptr<UnpackJob>> open_;     // not yet finished
  std::size_t inFlight_ = 0;
  const std::size_t inFlightLimit_;
  bool stopping_ = false;
  std::atomic<unsigned> troubled_{0};
  // Made before the workers and gone after them.
  std::unique_ptr<TBlockDecoders> blocks_;
  std::vector<std::unique_ptr<TUnpackWorker>> workers_;
};

// What --unpack-threads asked: 0 for the run's budget to choose (the
// default), 1 for no pool, more for that many workers.
unsigned UnpackWorkersAsked();
void SetUnpackWorkers(unsigned count);
// Whether a pool unpacks the blocks of one large object at once (the
// default) or each object with one decompressor.
void SetUnpackBlocks(bool on);
