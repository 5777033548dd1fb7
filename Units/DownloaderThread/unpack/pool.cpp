// The unpacking pool's queue of jobs and its bound on the bytes in flight.
#include "Units/DownloaderThread/unpack/pool.h"

#include <algorithm>
#include <atomic>

#include "Units/DownloaderThread/unpack/worker.h"

namespace {

std::atomic<unsigned> unpackWorkers{0};
// Read just once, in the pool's constructor, so a change reaches pools made afterwards and not one
// already running.
std::atomic<bool> unpackBlocks{true};

}  // namespace

unsigned UnpackWorkersAsked() { return unpackWorkers; }

void SetUnpackWorkers(unsigned count) { unpackWorkers = count; }
void SetUnpackBlocks(bool on) { unpackBlocks = on; }

TUnpackPool::TUnpackPool(const RunBudget& budget)
    : inFlightLimit_(std::max<std::size_t>(budget.inFlightBytes, 1)) {
  if (unpackBlocks)
    blocks_ = std::make_unique<TBlockDecoders>(std::max(1u, budget.blockDecoders),
                                               std::max<std::size_t>(budget.blockTasks, 1));
  // A budget of 0 workers still gives one. The workers keep the raw pointer to the block decoders,
  // null when blocks are switched off, so those are made first.
  for (unsigned i = 0; i < std::max(1u, budget.unpackWorkers); ++i)
    workers_.push_back(std::make_unique<TUnpackWorker>(*this, blocks_.get()));
}

TUnpackPool::~TUnpackPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // Reaches jobs a worker has already taken as well as queued ones, so a decoder waiting for
    // input in NextSlice wakes and lets its thread be joined.
    for (const auto& job : open_) {
      job->cancelled = true;
      job->arrived.notify_all();
    }
  }
  jobQueued_.notify_all();
  workers_.clear();  // each joins its threads
  blocks_.reset();
}

void TUnpackPool::Add(const std::shared_ptr<UnpackJob>& job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The job leaves this queue in TakeJob but stays in open_ until Finish, which is how the
    // destructor still finds it.
    waiting_.push_back(job);
    open_.push_back(job);
  }
  jobQueued_.notify_one();
}

void TUnpackPool::Feed(UnpackJob& job, PieceSlice slice) {
  std::unique_lock<std::mutex> hold(lock_);
  // A piece larger than the limit still goes once nothing else is in flight.
  room_.wait(hold, [&] {
    // With a limit of 100 and 80 in flight, a slice of 30 waits until at most 70 are left; one of
    // 150 waits for 0.
    return inFlight_ == 0 || inFlight_ + slice.length <= inFlightLimit_ || job.cancelled || job.abandoned;
  });
  // The slice is dropped before it is counted, so nobody has to give its bytes back.
  if (job.cancelled || job.abandoned) return;
  inFlight_ += slice.length;
  job.input.push_back(std::move(slice));
  hold.unlock();
  job.arrived.notify_one();
}

void TUnpackPool::EndInput(UnpackJob& job, bool complete) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    job.inputEnded = true;
    job.inputComplete = complete;
  }
  job.arrived.notify_one();
}

void TUnpackPool::Cancel(UnpackJob& job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    job.cancelled = true;
  }
  job.arrived.notify_one();
  room_.notify_all();
}

bool TUnpackPool::Done(const UnpackJob& job) {
  std::lock_guard<std::mutex> hold(lock_);
  return job.done;
}

void TUnpackPool::WaitDone(const UnpackJob& job) {
  std::unique_lock<std::mutex> hold(lock_);
  finished_.wait(hold, [&] { return job.done; });
}

std::shared_ptr<UnpackJob> TUnpackPool::TakeJob() {
  std::unique_lock<std::mutex> hold(lock_);
  jobQueued_.wait(hold, [&] { return stopping_ || !waiting_.empty(); });
  // Jobs still queued at shutdown are handed out first, already cancelled, so null comes once the
  // queue is empty.
  if (waiting_.empty()) return nullptr;
  auto job = waiting_.front();
  waiting_.pop_front();
  return job;
}

bool TUnpackPool::NextSlice(UnpackJob& job, std::size_t& releasedBytes, PieceSlice& slice) {
  std::unique_lock<std::mutex> hold(lock_);
  // Given back before the wait below: otherwise Feed could wait for these bytes while this thread
  // waits for Feed.
  inFlight_ -= releasedBytes;
  if (releasedBytes > 0) room_.notify_all();
  releasedBytes = 0;
  job.arrived.wait(hold, [&] { return job.cancelled || job.inputEnded || !job.input.empty(); });
  if (job.cancelled) {
    for (const auto& dropped : job.input) inFlight_ -= dropped.length;
    job.input.clear();
    room_.notify_all();
    return false;
  }
  // Slices queued before EndInput are all handed out before this false; InputComplete then tells a
  // full object from a cut one.
  if (job.input.empty()) return false;
  slice = std::move(job.input.front());
  job.input.pop_front();
  return true;
}

bool TUnpackPool::Cancelled(UnpackJob& job) {
  std::lock_guard<std::mutex> hold(lock_);
  return job.cancelled;
}

bool TUnpackPool::InputComplete(UnpackJob& job) {
  std::lock_guard<std::mutex> hold(lock_);
  return job.inputComplete && !job.cancelled;
}

void TUnpackPool::Abandon(UnpackJob& job, std::size_t& releasedBytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Feed checks this flag, so a transfer thread waiting for room wakes and drops its slice.
    job.abandoned = true;
    inFlight_ -= releasedBytes;
    releasedBytes = 0;
    for (const auto& dropped : job.input) inFlight_ -= dropped.length;
    job.input.clear();
  }
  room_.notify_all();
}

void TUnpackPool::Finish(UnpackJob& job, UnpackOutcome outcome, bool troubled) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A cancelled job's outcome is not asked for; Unfinished says so.
    job.outcome = job.cancelled && outcome != UnpackOutcome::Checked ? UnpackOutcome::Unfinished : outcome;
    job.troubled = troubled && !job.cancelled;
    if (job.troubled) ++troubled_;
    job.done = true;
    // The job must have been added and be finished exactly once, as the search result is erased
    // unchecked. The caller needs its own reference, since this drops the pool's.
    open_.erase(std::find_if(open_.begin(), open_.end(), [&](const auto& open) { return open.get() == &job; }));
  }
  finished_.notify_all();
}
