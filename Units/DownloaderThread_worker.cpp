// A worker of the unpacking pool: its decoder unpacks one object after
// another; its writer hashes and writes the output and judges the file.
#include "Units/DownloaderThread_worker.h"

#include <bzlib.h>

#include <algorithm>

#include "platform/files.h"
#include "Units/DownloaderThread_codec.h"

namespace {

// Output goes to the writer in blocks of this size; a worker owns at most
// kBlocksPerWorker of them, which bounds what the decoder runs ahead.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kBlocksPerWorker = 4;

}  // namespace

TUnpackWorker::TUnpackWorker(TUnpackPool& pool) : pool_(pool) {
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

std::vector<char> TUnpackWorker::TakeBlock() {
  std::unique_lock<std::mutex> hold(lock_);
  blockFree_.wait(hold, [&] { return !freeBlocks_.empty() || blocksMade_ < kBlocksPerWorker; });
  if (freeBlocks_.empty()) {
    ++blocksMade_;
    return std::vector<char>(kBlockSize);
  }
  std::vector<char> block = std::move(freeBlocks_.back());
  freeBlocks_.pop_back();
  return block;
}

void TUnpackWorker::GiveBackBlock(std::vector<char> block) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    freeBlocks_.push_back(std::move(block));
  }
  blockFree_.notify_one();
}

// Decoder thread.
void TUnpackWorker::Decode() {
  while (const auto job = pool_.TakeJob()) Unpack(*job);
  Send(Message());
}

// Decoder thread. Unpacks one object as its bytes arrive. Its stream must end
// exactly with its bytes: a stream that ends before an object cut by the
// list's size, or goes on past it, makes the file a mismatch; bytes after the
// stream of the response's last object are a bzip2 error, as for the
// one-thread transfer.
void TUnpackWorker::Unpack(UnpackJob& job) {
  if (pool_.Cancelled(job)) return pool_.Finish(job, UnpackOutcome::Unfinished);
  Send(Message(Message::Kind::Open, &job));
  Message close(Message::Kind::Close, &job);
  bz_stream stream{};
  const int init = BZ2_bzDecompressInit(&stream, 0, 0);
  bool ended = false, stopped = init != BZ_OK;
  if (stopped) {
    close.verdict = UnpackOutcome::Bzip2Error;
    close.code = init;
  }
  const auto stop = [&](UnpackOutcome verdict, int code, const PieceSlice& slice) {
    close.verdict = verdict;
    close.code = code;
    if (verdict == UnpackOutcome::Bzip2Error) close.piece = slice.piece;
    stopped = true;
  };
  int64_t unpacked = 0;
  std::vector<char> block = TakeBlock();
  std::size_t fill = 0;
  PieceSlice slice;
  std::size_t released = 0;
  while (pool_.NextSlice(job, released, slice)) {
    released = slice.length;
    // After a verdict, or once the writer failed, the rest is only drained.
    if (stopped || job.writeFailed) continue;
    stream.next_in = const_cast<char*>(slice.piece->data() + slice.offset);
    stream.avail_in = static_cast<unsigned int>(slice.length);
    bool outputFull = false;
    while (stream.avail_in > 0 || outputFull) {
      if (ended) {
        if (job.sized) {
          stop(UnpackOutcome::Mismatch, 0, slice);
        } else {
          // The file itself is whole; an ended decompressor answers
          // BZ_PARAM_ERROR to what follows.
          close.trailing = true;
          close.code = BZ_PARAM_ERROR;
          close.piece = slice.piece;
          stopped = true;
        }
        break;
      }
      stream.next_out = block.data() + fill;
      stream.avail_out = static_cast<unsigned int>(block.size() - fill);
      const int result = BZ2_bzDecompress(&stream);
      const std::size_t produced = block.size() - fill - stream.avail_out;
      outputFull = stream.avail_out == 0;
      if (result == BZ_OK || result == BZ_STREAM_END) {
        // A few kilobytes of bzip2 can stand for gigabytes: nothing past the
        // listed length is written.
        unpacked += static_cast<int64_t>(produced);
        if (job.unpackedLength != File::kUnknownLength && unpacked > job.unpackedLength) {
          stop(UnpackOutcome::LongerThanListed, 0, slice);
          break;
        }
        fill += produced;
        if (fill == block.size()) {
          Send(Message(&job, std::move(block), fill));
          block = TakeBlock();
          fill = 0;
        }
      }
      if (result == BZ_STREAM_END) {
        ended = true;
        outputFull = false;
        BZ2_bzDecompressEnd(&stream);
      } else if (result != BZ_OK) {
        stop(UnpackOutcome::Bzip2Error, result, slice);
        break;
      }
    }
  }
  if (!ended && init == BZ_OK) BZ2_bzDecompressEnd(&stream);
  if (close.verdict == UnpackOutcome::Pending) {
    // The input has ended: whole when the stream ended; an object cut by the
    // list's size before its stream's end is a mismatch; anything else was
    // cut short by the transfer.
    close.verdict = ended                                     ? UnpackOutcome::Checked
                    : job.sized && pool_.InputComplete(job) ? UnpackOutcome::Mismatch
                                                              : UnpackOutcome::Unfinished;
  }
  if (fill > 0 && close.verdict == UnpackOutcome::Checked) {
    Send(Message(&job, std::move(block), fill));
  } else {
    GiveBackBlock(std::move(block));
  }
  Send(std::move(close));
}

// Writer thread: creates the temporary, hashes and writes the blocks, and
// gives the job its outcome. A temporary that is not whole and checked is
// removed here.
void TUnpackWorker::Write() {
  TMd5 md5;
  TFileHandle file;
  int error = 0;
  bool createFailed = false;
  for (;;) {
    Message message;
    {
      std::unique_lock<std::mutex> hold(lock_);
      ready_.wait(hold, [&] { return !queue_.empty(); });
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    if (message.kind == Message::Kind::Stop) return;
    UnpackJob& job = *message.job;
    switch (message.kind) {
      case Message::Kind::Stop:
        break;
      case Message::Kind::Open:
        file = TFileHandle::CreateTemporary(job.temporary);
        error = file.IsOpen() ? 0 : file.Error();
        createFailed = error != 0;
        job.writeFailed = createFailed;
        md5.Restart();
        job.firstBytes.clear();
        break;
      case Message::Kind::Data:
        if (error == 0) {
          md5.Update(message.block.data(), message.length);
          const std::size_t first = std::min<std::size_t>(4 - job.firstBytes.size(), message.length);
          job.firstBytes.append(message.block.data(), first);
          if (!file.Write(message.block.data(), message.length)) {
            error = file.Error();
            job.writeFailed = true;
          }
        }
        GiveBackBlock(std::move(message.block));
        break;
      case Message::Kind::Close: {
        UnpackOutcome outcome = message.verdict;
        if (createFailed) {
          outcome = UnpackOutcome::CannotCreate;
        } else if (error != 0) {
          outcome = UnpackOutcome::WriteFailed;
        } else if (outcome == UnpackOutcome::Checked && md5.Final() != job.hash) {
          outcome = UnpackOutcome::Mismatch;
        }
        if (file.IsOpen()) file.Close();
        if (!createFailed && outcome != UnpackOutcome::Checked) DeleteTemporary(job.temporary);
        job.trailing = message.trailing && (outcome == UnpackOutcome::Checked || outcome == UnpackOutcome::Mismatch);
        job.code = outcome == UnpackOutcome::Bzip2Error || job.trailing ? message.code : error;
        job.errorPiece = std::move(message.piece);
        pool_.Finish(job, outcome);
        break;
      }
    }
  }
}
