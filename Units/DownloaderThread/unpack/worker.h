// One worker of the unpacking pool: a decoder thread that unpacks the jobs it
// takes from the pool, and a writer thread that hashes and writes what the
// decoder produced into the job's temporary, so that even one large file
// keeps two processors busy. An object of several bzip2 blocks goes further:
// its decoder finds the blocks as they arrive and the pool's block decoders
// unpack them at once, while its writer takes their output in order.
#pragma once

#include <bzlib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "Units/DownloaderThread/unpack/block_decoders.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/pool.h"

class TUnpackWorker {
 public:
  // `blocks`: the pool's block decoders, or null to unpack every object with
  // one decompressor.
  TUnpackWorker(TUnpackPool& pool, TBlockDecoders* blocks);
  // The pool has been told to stop: the decoder ends with its next TakeJob.
  ~TUnpackWorker();
  TUnpackWorker(const TUnpackWorker&) = delete;
  TUnpackWorker& operator=(const TUnpackWorker&) = delete;

 private:
  // How the blocks of one object fare, shared by its decoder and writer.
  struct BlockRun {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t verified = 0;  // blocks written whole, in order
    int64_t unpacked = 0;      // their bytes
    bool failed = false;       // the block after them did not unpack alone
    bool overran = false;      // it did, past the listed length
  };

  // What the decoder hands its writer, in order.
  struct Message {
    enum class Kind { Open, Data, Block, Close, Stop };
    Message() = default;
    Message(Kind what, UnpackJob* of) : kind(what), job(of) {}
    Message(UnpackJob* of, std::vector<char> bytes, std::size_t used)
        : kind(Kind::Data), job(of), chunk(std::move(bytes)), length(used) {}
    Kind kind = Kind::Stop;
    UnpackJob* job = nullptr;
    std::vector<char> chunk;                              // Data
    std::size_t length = 0;                               // Data: the bytes of the chunk in use
    std::shared_ptr<BlockTask> task;                      // Block
    std::shared_ptr<BlockRun> run;                        // Block
    UnpackOutcome verdict = UnpackOutcome::Pending;       // Close: Checked means the stream ended
    int code = 0;                                         // Close: bzip2's result
    bool trailing = false;                                // Close: bytes came after the stream's end
    std::shared_ptr<const std::string> piece;             // Close: the piece that held it
    int64_t streamEnd = -1;                               // Close: input bytes up to the stream's end
    std::string after;                                    // Close: what followed it in a sized object
  };

  // One decompressor over an object's stream, fed in order.
  struct Sequential {
    bz_stream stream{};
    bool running = false, ended = false, stopped = false;
    int64_t unpacked = 0;
    std::size_t skip = 0;  // bytes it unpacks first that are not the object's
    int64_t position = 0;  // the job's input byte that the next input given to Consume starts at
    std::vector<char> chunk;  // the output not yet sent to the writer
    std::size_t fill = 0;     // of it, the bytes in use
    Message close;
  };

  // Where the writer stands in the job's temporary.
  struct Output {
    TMd5 md5;
    TFileHandle file;
    long long length = 0;
    int error = 0;
    bool createFailed = false;
    std::size_t skip = 0;  // output still to come that is a made-up block's
    // The blocks written whole, from the stream's first: where the last of
    // them ends, and the file's digest there.
    bool blocksFromStart = true;
    uint32_t combined = 0;
    std::optional<ResumePoint> point;
    TMd5 pointMd5;
    std::chrono::steady_clock::time_point noted{};  // when the point was last noted for the next run
  };

  // Decoder thread, in worker_decoder.cpp.
  void Decode();
  void Unpack(UnpackJob& job);
  void Start(Sequential& s);
  // `input`: the bytes are the job's own, from s.position on (not the
  // header a resumed decompressor is given first).
  void Consume(UnpackJob& job, Sequential& s, const char* data, std::size_t length,
               const std::shared_ptr<const std::string>& piece, bool input = true);
  void Conclude(UnpackJob& job, Sequential& s);

  // Decoder thread, an object of several blocks, in worker_block_path.cpp.
  void TryBlocks(UnpackJob& job, Sequential& s, std::size_t& released);
  void UnpackBlocks(UnpackJob& job, Sequential& s, std::size_t& released, TBz2BlockFinder& finder,
                    std::vector<Bz2BlockBits>& found, std::deque<PieceSlice>& raw);

  // Writer thread, in worker_writer.cpp.
  void Write();
  void WriteOut(UnpackJob& job, Output& out, const char* data, std::size_t size);
  void WriteBlock(UnpackJob& job, Output& out, BlockTask& task, BlockRun& run);
  void Open(UnpackJob& job, Output& out);
  void Close(const Message& message, UnpackJob& job, Output& out);

  // Between the two threads, in worker_decoder.cpp.
  void Send(Message message);
  // An output chunk, waiting while all of the worker's chunks are queued.
  std::vector<char> TakeChunk();
  void GiveBackChunk(std::vector<char> chunk);

  TUnpackPool& pool_;
  TBlockDecoders* const blocks_;
  std::mutex lock_;
  std::condition_variable ready_, chunkFree_;
  std::deque<Message> queue_;
  std::vector<std::vector<char>> freeChunks_;
  std::size_t chunksMade_ = 0;
  TBz2Memory memory_;  // the decoder thread's
  std::thread decoder_, writer_;
};
