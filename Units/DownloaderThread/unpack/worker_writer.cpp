// A worker's writer thread: it takes what the decoder sends, in order (its
// chunks, and the blocks it handed to the block decoders), hashes it, writes
// it into the job's temporary, and judges the file.
#include <algorithm>

#include <cerrno>

#include "platform/files.h"
#include "Units/DownloaderThread/resume/resume_state.h"
#include "Units/DownloaderThread/unpack/block_streams.h"
#include "Units/DownloaderThread/unpack/worker.h"

// Writer thread: creates the temporary, hashes and writes the chunks (and
// the output of blocks unpacked apart), and gives the job its outcome. A
// temporary that is not whole and checked is removed here.
void TUnpackWorker::Write() {
  Output out;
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
        Open(job, out);
        break;
      case Message::Kind::Data:
        // Output of one decompressor: no block end is known past here.
        out.blocksFromStart = false;
        WriteOut(job, out, message.chunk.data(), message.length);
        GiveBackChunk(std::move(message.chunk));
        break;
      case Message::Kind::Block:
        WriteBlock(job, out, *message.task, *message.run);
        break;
      case Message::Kind::Close:
        Close(message, job, out);
        break;
    }
  }
}

// Writer thread: a new temporary, or the one an earlier attempt kept, cut
// back to where its blocks ended.
void TUnpackWorker::Open(UnpackJob& job, Output& out) {
  out = Output();
  if (job.from) {
    out.file = std::move(job.from->keptFile);
    out.length = job.from->resumePoint->unpacked;
    out.md5 = job.from->resumeMd5;
    out.skip = job.madeUpBytes;
    // Until a block past it is written whole, the attempt can go on from
    // where the last one stopped: a cut before the made-up block proves
    // whole keeps that point rather than the whole temporary.
    out.point = job.from->resumePoint;
    out.pointMd5 = job.from->resumeMd5;
    job.firstBytes = job.from->firstBytes;
    if (!out.file.IsOpen() || !out.file.Truncate(out.length)) out.error = out.file.IsOpen() ? out.file.Error() : EBADF;
    job.writeFailed = out.error != 0;
    return;
  }
  out.file = TFileHandle::CreateTemporary(job.temporary);
  out.error = out.file.IsOpen() ? 0 : out.file.Error();
  out.createFailed = out.error != 0;
  job.writeFailed = out.createFailed;
  job.firstBytes.clear();
  // An earlier run's note of how far the old temporary was good.
  if (!job.statePath.empty()) (void)DeleteTemporary(job.statePath);
}

// Writer thread: the job's verdict. A temporary that is not whole and
// checked is removed, unless it is a resumable object's cut short after a
// block end: that one is kept, open, for the next attempt.
void TUnpackWorker::Close(const Message& message, UnpackJob& job, Output& out) {
  UnpackOutcome outcome = message.verdict;
  if (out.createFailed) {
    outcome = UnpackOutcome::CannotCreate;
  } else if (out.error != 0) {
    outcome = UnpackOutcome::WriteFailed;
  } else if (outcome == UnpackOutcome::Checked && out.md5.Final() != job.hash) {
    outcome = UnpackOutcome::Mismatch;
  }
  const bool keep = outcome == UnpackOutcome::Unfinished && job.resumable && out.point && out.file.IsOpen() &&
                    out.file.Truncate(out.point->unpacked);
  if (keep) {
    job.keptFile = std::move(out.file);
    job.resumePoint = out.point;
    job.resumeMd5 = out.pointMd5;
    if (static_cast<int64_t>(job.firstBytes.size()) > out.point->unpacked)
      job.firstBytes.resize(static_cast<std::size_t>(out.point->unpacked));
  }
  if (out.file.IsOpen()) out.file.Close();
  job.written = keep ? FileIdentity() : out.file.Identity();
  if (!out.createFailed && outcome != UnpackOutcome::Checked && !keep) DiscardTemporary(job.temporary);
  // Whole, or given up: nothing is left to go on from.
  if (job.resumable && !keep) (void)DeleteTemporary(job.statePath);
  const bool whole = outcome == UnpackOutcome::Checked || outcome == UnpackOutcome::Mismatch;
  job.trailing = message.trailing && whole;
  job.code = outcome == UnpackOutcome::Bzip2Error || job.trailing ? message.code : out.error;
  job.errorPiece = message.piece;
  job.streamEnd = message.streamEnd;
  job.after = message.after;
  pool_.Finish(job, outcome, !whole || job.trailing || !job.after.empty());
}

void TUnpackWorker::WriteOut(UnpackJob& job, Output& out, const char* data, std::size_t size) {
  if (out.error != 0) return;
  const std::size_t madeUp = std::min(size, out.skip);
  out.skip -= madeUp;
  data += madeUp;
  size -= madeUp;
  out.md5.Update(data, size);
  const std::size_t first = std::min<std::size_t>(4 - job.firstBytes.size(), size);
  job.firstBytes.append(data, first);
  if (!out.file.Write(data, size)) {
    out.error = out.file.Error();
    job.writeFailed = true;
  }
  out.length += static_cast<long long>(size);
}

// Writer thread: one block's output, in order. A block that did not unpack
// whole on its own is taken back out of the file and the hash.
void TUnpackWorker::WriteBlock(UnpackJob& job, Output& out, BlockTask& task, BlockRun& run) {
  {
    std::lock_guard<std::mutex> hold(run.lock);
    if (out.error != 0 || run.failed || run.overran) {
      task.Cancel();
      return;
    }
  }
  const TMd5 before = out.md5;
  const long long lengthBefore = out.length;
  const std::size_t firstBefore = job.firstBytes.size();
  const std::size_t skipBefore = out.skip;
  int64_t unpacked = run.unpacked;  // only this thread writes it
  bool over = false;
  BlockChunk chunk;
  while (task.NextChunk(chunk)) {
    const int64_t length = static_cast<int64_t>(chunk.length);
    // Past the listed length only once the block proves whole.
    if (job.unpackedLength != File::kUnknownLength && unpacked + length > job.unpackedLength) over = true;
    if (!over && out.error == 0) {
      WriteOut(job, out, chunk.bytes.data(), chunk.length);
      unpacked += length;
    }
    blocks_->GiveBack(std::move(chunk));
  }
  const bool whole = task.Unpacked();
  if (!whole && out.error == 0) {
    out.md5 = before;
    if (!out.file.Truncate(lengthBefore)) {
      out.error = out.file.Error();
      job.writeFailed = true;
    }
    out.length = lengthBefore;
    out.skip = skipBefore;
    job.firstBytes.resize(firstBefore);
  }
  if (whole && !over && out.error == 0 && out.blocksFromStart) {
    // Its output is all in the temporary: the object can go on from the
    // marker after it.
    const Bz2BlockBits& bits = task.Bits();
    out.combined = CombineBlockCrc(out.combined, bits.crc);
    out.point = ResumePoint{bits.startBit + bits.bitLength + static_cast<uint64_t>(job.bitShift), out.combined,
                            task.Level(), out.length};
    out.pointMd5 = out.md5;
    const auto now = std::chrono::steady_clock::now();
    if (job.resumable && now - out.noted >= std::chrono::seconds(1)) {
      out.noted = now;
      TMd5 prefix = out.md5;
      (void)SaveResumeState(job.statePath, {job.hash, job.listedSize, job.listedUnpacked, *out.point, prefix.Final()});
    }
  }
  {
    std::lock_guard<std::mutex> hold(run.lock);
    if (out.error != 0) {
      // job.writeFailed tells the decoder.
    } else if (!whole) {
      run.failed = true;
    } else if (over) {
      run.overran = true;
    } else {
      run.unpacked = unpacked;
      job.blocksApart = ++run.verified;
    }
  }
  run.changed.notify_all();
}
