// One worker of the unpacking pool: a decoder thread that unpacks the jobs it
// takes from the pool, and a writer thread that hashes and writes what the
// decoder produced into the job's temporary, so that even one large file
// keeps two processors busy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Units/DownloaderThread_pool.h"

class TUnpackWorker {
 public:
  explicit TUnpackWorker(TUnpackPool& pool);
  // The pool has been told to stop: the decoder ends with its next TakeJob.
  ~TUnpackWorker();
  TUnpackWorker(const TUnpackWorker&) = delete;
  TUnpackWorker& operator=(const TUnpackWorker&) = delete;

 private:
  // What the decoder hands its writer, in order.
  struct Message {
    enum class Kind { Open, Data, Close, Stop };
    Message() = default;
    Message(Kind what, UnpackJob* of) : kind(what), job(of) {}
    Message(UnpackJob* of, std::vector<char> bytes, std::size_t used)
        : kind(Kind::Data), job(of), block(std::move(bytes)), length(used) {}
    Kind kind = Kind::Stop;
    UnpackJob* job = nullptr;
    std::vector<char> block;                              // Data
    std::size_t length = 0;                               // Data: the bytes of the block in use
    UnpackOutcome verdict = UnpackOutcome::Pending;       // Close: Checked means the stream ended
    int code = 0;                                         // Close: bzip2's result
    bool trailing = false;                                // Close: bytes came after the stream's end
    std::shared_ptr<const std::string> piece;             // Close: the piece that held it
  };

  void Decode();  // decoder thread
  void Unpack(UnpackJob& job);
  void Write();  // writer thread
  void Send(Message message);
  // An output block, waiting while all of the worker's blocks are queued.
  std::vector<char> TakeBlock();
  void GiveBackBlock(std::vector<char> block);

  TUnpackPool& pool_;
  std::mutex lock_;
  std::condition_variable ready_, blockFree_;
  std::deque<Message> queue_;
  std::vector<std::vector<char>> freeBlocks_;
  std::size_t blocksMade_ = 0;
  std::thread decoder_, writer_;
};
