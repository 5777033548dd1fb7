/*
 * Unpacks bzip2 blocks on a fixed set of threads and passes their output to waiting writers. Add
 * queues a task, Serve picks it up, and Run fills chunks that NextChunk takes out in the same
 * order. Each task guards its chunks and flags with its own lock, apart from those of the queue
 * and the spare chunks. Chunks go out before the block is known to be whole, so the writer asks
 * Unpacked at the end.
 */
#include "Units/DownloaderThread/unpack/block_decoders.h"

#include <bzlib.h>

#include <string>

#include "Units/DownloaderThread/unpack/block_streams.h"

namespace {

// A block unpacks to about 900 kB as a rule, to at most some 45 MB of long
// runs: its output goes in chunks, a few at a time.
constexpr std::size_t kChunkSize = 256 * 1024;
// A block of 900 kB makes four chunks of 256 KiB, so its decoder can finish before the writer
// takes any.
constexpr std::size_t kChunksAhead = 4;

}  // namespace

void BlockTask::Run(TBlockDecoders& decoders, TBz2Memory& memory) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) {
      finished_ = true;
      changed_.notify_all();
      return;
    }
  }
  // Combining CRCs starts from zero, so for a single block the combined CRC is the block's own.
  std::string stream = Bz2StreamOf(level_, {&bits_}, bits_.crc);
  bz_stream bz{};
  bz.bzalloc = TBz2Memory::Allocate;
  bz.bzfree = TBz2Memory::Free;
  bz.opaque = &memory;
  bool whole = false;
  if (BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK) {
    bz.next_in = stream.data();
    bz.avail_in = static_cast<unsigned int>(stream.size());
    for (;;) {
      BlockChunk chunk = decoders.TakeChunk();
      bz.next_out = chunk.bytes.data();
      bz.avail_out = static_cast<unsigned int>(chunk.bytes.size());
      const int result = BZ2_bzDecompress(&bz);
      chunk.length = chunk.bytes.size() - bz.avail_out;
      // Its stream must end with all of its bytes used: what libbz2 reads
      // past a true block's end is the end marker this task made.
      const bool ended = result == BZ_STREAM_END && bz.avail_in == 0;
      // BZ_OK with no input left and room still in the chunk means another call could make no
      // progress: the loop ends and the block is not whole.
      const bool going = result == BZ_OK && (bz.avail_in > 0 || bz.avail_out == 0);
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return chunks_.size() < kChunksAhead || cancelled_; });
      if (cancelled_) break;
      if (chunk.length > 0) chunks_.push_back(std::move(chunk));
      changed_.notify_all();
      if (!going) {
        whole = ended;
        break;
      }
    }
    BZ2_bzDecompressEnd(&bz);
  }
  std::lock_guard<std::mutex> hold(lock_);
  finished_ = true;
  unpacked_ = whole && !cancelled_;
  changed_.notify_all();
}

bool BlockTask::NextChunk(BlockChunk& chunk) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !chunks_.empty() || finished_; });
  if (chunks_.empty()) {
    Release();
    return false;
  }
  chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return true;
}

bool BlockTask::Unpacked() {
  std::lock_guard<std::mutex> hold(lock_);
  return finished_ && unpacked_;
}

void BlockTask::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  cancelled_ = true;
  chunks_.clear();
  Release();
  changed_.notify_all();
}

void BlockTask::Release() {
  // NextChunk and Cancel can both come here for one task; the cleared owner_ keeps the unsigned
  // count from dropping twice.
  if (owner_ == nullptr) return;
  owner_->TaskEnded();
  owner_ = nullptr;
}

TBlockDecoders::TBlockDecoders(unsigned count, std::size_t tasks) : tasksLimit_(tasks) {
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Serve(); });
}

TBlockDecoders::~TBlockDecoders() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // The queue holds only tasks not begun; join still waits for a running one, which may need its
    // writer to take chunks or cancel.
    for (const auto& task : tasks_) task->Cancel();
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

BlockChunk TBlockDecoders::TakeChunk() {
  {
    std::lock_guard<std::mutex> hold(spareLock_);
    if (!spare_.empty()) {
      BlockChunk chunk = std::move(spare_.back());
      spare_.pop_back();
      return chunk;
    }
  }
  BlockChunk chunk;
  chunk.bytes.resize(kChunkSize);
  return chunk;
}

void TBlockDecoders::GiveBack(BlockChunk chunk) {
  std::lock_guard<std::mutex> hold(spareLock_);
  // Enough for every decoder's chunks ahead.
  if (spare_.size() < threads_.size() * kChunksAhead) spare_.push_back(std::move(chunk));
}

void TBlockDecoders::Add(std::shared_ptr<BlockTask> task) {
  // Counted before the task has an owner, so no Release can lower the count first.
  ++outstanding_;
  {
    std::lock_guard<std::mutex> hold(task->lock_);
    task->owner_ = this;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void TBlockDecoders::Serve() {
  TBz2Memory memory;
  for (;;) {
    std::shared_ptr<BlockTask> task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      queued_.wait(hold, [&] { return stopping_ || !tasks_.empty(); });
      // Stopping alone does not end the thread: queued tasks still run, so that each sets
      // finished_ and wakes its writer.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task->Run(*this, memory);  // a task cancelled while stopping only finishes
  }
}
