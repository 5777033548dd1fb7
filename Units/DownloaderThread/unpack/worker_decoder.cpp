// A worker of the unpacking pool and its decoder thread, which unpacks one
// object after another with one decompressor (an object of several blocks
// may take the block path, worker_block_path.cpp). The writer thread is in
// worker_writer.cpp.
#include "Units/DownloaderThread/unpack/worker.h"

#include <bzlib.h>

#include <algorithm>

#include "platform/files.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/listed_length.h"

namespace {

// Output goes to the writer in chunks of this size; a worker owns at most
// kChunksPerWorker of them, which bounds what the decoder runs ahead.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kChunksPerWorker = 4;

}  // namespace

TUnpackWorker::TUnpackWorker(TUnpackPool& pool, TBlockDecoders* blocks) : pool_(pool), blocks_(blocks) {
  writer_ = std::thread([this] { Write(); });
  decoder_ = std::thread([this] { Decode(); });
}

TUnpackWorker::~TUnpackWorker() {
  decoder_.join();  // it sends the writer its Stop
  writer_.join();
}

void TUnpackWorker::Send(Message message) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
}

std::vector<char> TUnpackWorker::TakeChunk() {
  std::unique_lock<std::mutex> hold(lock_);
  chunkFree_.wait(hold, [&] { return !freeChunks_.empty() || chunksMade_ < kChunksPerWorker; });
  if (freeChunks_.empty()) {
    ++chunksMade_;
    return std::vector<char>(kChunkSize);
  }
  std::vector<char> chunk = std::move(freeChunks_.back());
  freeChunks_.pop_back();
  return chunk;
}

void TUnpackWorker::GiveBackChunk(std::vector<char> chunk) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    freeChunks_.push_back(std::move(chunk));
  }
  chunkFree_.notify_one();
}

// Decoder thread.
void TUnpackWorker::Decode() {
  while (const auto job = pool_.TakeJob()) Unpack(*job);
  Send(Message());
}

// Decoder thread. Unpacks one object as its bytes arrive. Where an object cut
// by the list's size has its stream end before the cut (with the bytes that
// follow) or go on past it, the transfer decides what that means; bytes after
// the stream of the response's last object are a bzip2 error, as for the
// one-thread transfer.
void TUnpackWorker::Unpack(UnpackJob& job) {
  if (pool_.Cancelled(job)) return pool_.Finish(job, UnpackOutcome::Unfinished, false);
  Send(Message(Message::Kind::Open, &job));
  Sequential s;
  s.close = Message(Message::Kind::Close, &job);
  s.chunk = TakeChunk();
  std::size_t released = 0;
  if (blocks_ != nullptr) {
    TryBlocks(job, s, released);
  } else {
    Start(s);
  }
  PieceSlice slice;
  while (!s.stopped && pool_.NextSlice(job, released, slice)) {
    released = slice.length;
    Consume(job, s, slice.piece->data() + slice.offset, slice.length, slice.piece);
  }
  // A verdict reached before the input ended goes to the transfer at once,
  // so that a failure ends it without waiting for the rest of the object.
  if (s.stopped) pool_.Abandon(job, released);
  Conclude(job, s);
}

void TUnpackWorker::Start(Sequential& s) {
  s.stream.bzalloc = TBz2Memory::Allocate;
  s.stream.bzfree = TBz2Memory::Free;
  s.stream.opaque = &memory_;
  const int init = BZ2_bzDecompressInit(&s.stream, 0, 0);
  s.running = init == BZ_OK;
  if (!s.running) {
    s.close.verdict = UnpackOutcome::Bzip2Error;
    s.close.code = init;
    s.stopped = true;
  }
}

// Decoder thread: the stream's next bytes, from `piece`. After a verdict, or
// once the writer failed, the rest is only drained.
void TUnpackWorker::Consume(UnpackJob& job, Sequential& s, const char* data, std::size_t length,
                            const std::shared_ptr<const std::string>& piece, bool input) {
  if (s.stopped || job.writeFailed) return;
  const auto stop = [&](UnpackOutcome verdict, int code) {
    s.close.verdict = verdict;
    s.close.code = code;
    if (verdict == UnpackOutcome::Bzip2Error) s.close.piece = piece;
    s.stopped = true;
  };
  const int64_t start = s.position;
  if (input) s.position += static_cast<int64_t>(length);
  s.stream.next_in = const_cast<char*>(data);
  s.stream.avail_in = static_cast<unsigned int>(length);
  bool outputFull = false;
  while (s.stream.avail_in > 0 || outputFull) {
    if (s.ended) {
      if (job.sized) {
        // What follows the stream inside the object's cut: enough of it to
        // tell whether another stream begins there.
        std::string& after = s.close.after;
        const std::size_t n = std::min<std::size_t>(s.stream.avail_in, kStreamStartBytes - after.size());
        after.append(s.stream.next_in, n);
        if (after.size() == kStreamStartBytes || ClassifyStreamStart(after.data(), after.size()) == StreamStart::Junk)
          s.stopped = true;
      } else {
        // The file itself is whole; an ended decompressor answers
        // BZ_PARAM_ERROR to what follows.
        s.close.trailing = true;
        s.close.code = BZ_PARAM_ERROR;
        s.close.piece = piece;
        s.stopped = true;
      }
      return;
    }
    char* const out = s.chunk.data() + s.fill;
    const std::size_t room = RoomUpToListedLength(s.chunk.size() - s.fill, job.unpackedLength, s.unpacked, s.skip);
    s.stream.next_out = out;
    s.stream.avail_out = static_cast<unsigned int>(room);
    const int result = BZ2_bzDecompress(&s.stream);
    std::size_t produced = room - s.stream.avail_out;
    outputFull = s.stream.avail_out == 0;
    const int64_t taken = start + static_cast<int64_t>(length - s.stream.avail_in);
    // A stream that goes on past what the list promises for it ends here,
    // at the same byte as on the transfer's own thread.
    if (input && taken > job.compressedLimit) return stop(UnpackOutcome::LongerThanListed, 0);
    if (s.skip > 0) {
      const std::size_t dropped = std::min(produced, s.skip);
      std::copy(out + dropped, out + produced, out);
      produced -= dropped;
      s.skip -= dropped;
    }
    // A few kilobytes of bzip2 can stand for gigabytes: nothing past the
    // listed length is written. Output past it is judged before the call's
    // result, as the room given ends there.
    s.unpacked += static_cast<int64_t>(produced);
    if (job.unpackedLength != File::kUnknownLength && s.unpacked > job.unpackedLength) {
      return stop(UnpackOutcome::LongerThanListed, 0);
    }
    if (result == BZ_OK || result == BZ_STREAM_END) {
      s.fill += produced;
      if (s.fill == s.chunk.size()) {
        Send(Message(&job, std::move(s.chunk), s.fill));
        s.chunk = TakeChunk();
        s.fill = 0;
      }
    }
    if (result == BZ_STREAM_END) {
      s.ended = true;
      s.close.streamEnd = taken;
      outputFull = false;
      BZ2_bzDecompressEnd(&s.stream);
      s.running = false;
    } else if (result != BZ_OK) {
      return stop(UnpackOutcome::Bzip2Error, result);
    }
  }
}

// Decoder thread: the input has ended; the job's last output and its verdict
// go to the writer.
void TUnpackWorker::Conclude(UnpackJob& job, Sequential& s) {
  if (s.running) BZ2_bzDecompressEnd(&s.stream);
  s.running = false;
  if (s.close.verdict == UnpackOutcome::Pending) {
    // Whole when the stream ended; a stream that goes on past the cut made
    // by the list's size is looked at again by the transfer; anything else
    // was cut short by the transfer.
    s.close.verdict = s.ended                                   ? UnpackOutcome::Checked
                      : job.sized && pool_.InputComplete(job) ? UnpackOutcome::PastItsCut
                                                                : UnpackOutcome::Unfinished;
  }
  if (s.fill > 0 && s.close.verdict == UnpackOutcome::Checked) {
    Send(Message(&job, std::move(s.chunk), s.fill));
  } else {
    GiveBackChunk(std::move(s.chunk));
  }
  Send(std::move(s.close));
}
