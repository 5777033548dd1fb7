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
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Units/DownloaderThread/list/entry.h"

enum class UnpackOutcome {
  Pending,
  Checked,           // whole and matching: the temporary waits for its rename
  Mismatch,          // digest differs
  CannotCreate,      // the temporary could not be made (code: errno)
  WriteFailed,       // code: errno
  Bzip2Error,        // code: bzip2's result; errorPiece: the piece that held it
  LongerThanListed,  // unpacked past the list's `unpacked`, or its stream past CompressedLimit
  Unfinished,        // the response ended, or the transfer stopped, inside it
  PastItsCut,        // its stream goes on past the cut made by the list's size
};

// One piece of a response, or the part of it that belongs to one object.
struct PieceSlice {
  std::shared_ptr<const std::string> piece;
  std::size_t offset = 0, length = 0;
};

// One object. The first fields are fixed before the job is queued; the
// outcome fields are written by its worker and read by the transfer thread
// once TUnpackPool::Done says so.
struct UnpackJob {
  std::string temporary;
  Md5Digest hash{};
  int64_t unpackedLength = File::kUnknownLength;
  // Its input ends at a cut made by the list's size (an object followed by
  // others in the response), not at the end of the response.
  bool sized = false;
  int64_t compressedLimit = std::numeric_limits<int64_t>::max();  // CompressedLimit of its entry

  UnpackOutcome outcome = UnpackOutcome::Pending;
  int code = 0;
  // Bytes came after the stream of the response's last object: the file is
  // judged as usual, then the transfer fails with a bzip2 error (code).
  bool trailing = false;
  std::shared_ptr<const std::string> errorPiece;
  // A sized object's stream that ended before its cut: the bytes after its
  // end (up to kStreamStartBytes) tell where the next object begins.
  std::string after;
  int64_t streamEnd = -1;  // input bytes up to its stream's end
  // The transfer must look at this outcome before it goes on: a failure, or
  // a stream that did not end at its cut.
  bool troubled = false;
  std::string firstBytes;  // of the unpacked file: is it a program?
  // Blocks of its stream unpacked on the block decoders and kept; the rest,
  // if any, went through one decompressor.
  std::size_t blocksApart = 0;

 private:
  friend class TUnpackPool;
  friend class TUnpackWorker;
class TBlockDecoders;
  // Guarded by the pool's lock.
  std::deque<PieceSlice> input;
  bool inputEnded = false, inputComplete = false, cancelled = false, done = false;
  bool abandoned = false;  // its decoder has its verdict: later bytes are dropped
  std::condition_variable arrived;  // input, its end or a cancel
  // Set by the writer when the temporary failed: the decoder stops.
  std::atomic<bool> writeFailed{false};
};

class TUnpackWorker;
class TBlockDecoders;

class TUnpackPool {
 public:
  // `workers` decoders, each with its writer thread.
  explicit TUnpackPool(unsigned workers);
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
  std::shared_ptr<UnpackJob> TakeJob();
  // The job's next slice, after giving back the bytes of the previous one
  // (`releasedBytes`, set to 0 once given back, so that a caller that asks
  // again after a false gives nothing back twice); false when its input has
  // ended or it was cancelled.
  bool NextSlice(UnpackJob& job, std::size_t& releasedBytes, PieceSlice& slice);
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

// The number of decoders a run's pool has; 1 unpacks on the transfer's own
// thread (no pool), as on a machine with one processor.
unsigned UnpackWorkerCount();
// 0: one per logical processor (the default); 1: no pool; more: that many.
void SetUnpackWorkers(unsigned count);
// Whether a pool unpacks the blocks of one large object at once (the
// default) or each object with one decompressor.
void SetUnpackBlocks(bool on);
