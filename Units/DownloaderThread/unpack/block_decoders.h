// The blocks of one large object unpacked at once on several processors.
// Each found block becomes a task that a shared block decoder unpacks as a
// bzip2 stream of its own; the object's writer takes the output of its tasks
// in order. A task is trusted only when its stream ends exactly where the
// block was cut: a magic number inside a block's data cuts it short, and
// such a task fails; its object then goes on with one decompressor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Units/DownloaderThread/unpack/block_scanner.h"
#include "Units/DownloaderThread/unpack/bz2_memory.h"

class TBlockDecoders;

// Some output of a block: `length` bytes of `bytes`.
struct BlockChunk {
  std::vector<char> bytes;
  std::size_t length = 0;
};

class BlockTask {
 public:
  BlockTask(Bz2BlockBits bits, char level) : bits_(std::move(bits)), level_(level) {}

  const Bz2BlockBits& Bits() const { return bits_; }
  char Level() const { return level_; }

  // A block decoder's thread: unpacks the block into chunks, waiting while
  // the writer has not taken the earlier ones.
  void Run(TBlockDecoders& decoders, TBz2Memory& memory);
  // The writer's thread: the next chunk of output, waiting for it; false
  // once the block is done and every chunk taken. Chunks go back to the
  // decoders once written.
  [[nodiscard]] bool NextChunk(BlockChunk& chunk);
  // Once NextChunk said false: the block unpacked whole on its own.
  [[nodiscard]] bool Unpacked();
  // Nobody wants its output any more: it ends as soon as it can.
  void Cancel();

 private:
  friend class TBlockDecoders;
  // With the lock held: its bits and output are gone or about to be (taken
  // by the writer, or cancelled), and it leaves the decoders' count.
  void Release();

  const Bz2BlockBits bits_;
  const char level_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<BlockChunk> chunks_;
  bool finished_ = false, unpacked_ = false, cancelled_ = false;
  TBlockDecoders* owner_ = nullptr;  // counts it until Release
};

// The block decoders of a pool: the run's budget of them, taking tasks in
// the order they come, with at most `tasks` handed over and not yet taken
// by their writers for the pool as a whole (each holds its block's bytes
// and up to four chunks of its output).
class TBlockDecoders {
 public:
  TBlockDecoders(unsigned count, std::size_t tasks);
  // Waits for the tasks being unpacked; the ones not begun are dropped.
  ~TBlockDecoders();
  TBlockDecoders(const TBlockDecoders&) = delete;
  TBlockDecoders& operator=(const TBlockDecoders&) = delete;

  void Add(std::shared_ptr<BlockTask> task);
  unsigned Count() const { return static_cast<unsigned>(threads_.size()); }
  // Whether a worker with `own` tasks handed over and not yet written may
  // hand over one more: while the pool is under its bound, and always when
  // it has none, so that no worker waits for the others' objects. Each
  // task is taken by its writer without the worker's decoder, so the
  // tasks counted always leave.
  bool HasRoom(std::size_t own) const { return own == 0 || outstanding_ < tasksLimit_; }
  // A task's output was taken by its writer, or it was cancelled.
  void TaskEnded() { --outstanding_; }

  // Output chunks, used again rather than made anew.
  BlockChunk TakeChunk();
  void GiveBack(BlockChunk chunk);

 private:
  void Serve();

  const std::size_t tasksLimit_;
  std::atomic<std::size_t> outstanding_{0};
  std::mutex spareLock_;
  std::vector<BlockChunk> spare_;

  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<BlockTask>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
