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

#include "Units/DownloaderThread_blocks.h"

class BlockTask {
 public:
  BlockTask(Bz2BlockBits bits, char level) : bits_(std::move(bits)), level_(level) {}

  const Bz2BlockBits& Bits() const { return bits_; }

  // A block decoder's thread: unpacks the block into chunks, waiting while
  // the writer has not taken the earlier ones.
  void Run();
  // The writer's thread: the next chunk of output, waiting for it; false
  // once the block is done and every chunk taken.
  bool NextChunk(std::vector<char>& chunk);
  // Once NextChunk said false: the block unpacked whole on its own.
  bool Unpacked();
  // Nobody wants its output any more: it ends as soon as it can.
  void Cancel();

 private:
  const Bz2BlockBits bits_;
  const char level_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> chunks_;
  bool finished_ = false, unpacked_ = false, cancelled_ = false;
};

// The block decoders of a pool: one thread per processor, taking tasks in
// the order they come.
class TBlockDecoders {
 public:
  explicit TBlockDecoders(unsigned count);
  // Waits for the tasks being unpacked; the ones not begun are dropped.
  ~TBlockDecoders();
  TBlockDecoders(const TBlockDecoders&) = delete;
  TBlockDecoders& operator=(const TBlockDecoders&) = delete;

  void Add(std::shared_ptr<BlockTask> task);
  unsigned Count() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void Serve();

  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<BlockTask>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
