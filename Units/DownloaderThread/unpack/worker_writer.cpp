// A worker's writer thread: it takes what the decoder sends, in order (its
// chunks, and the blocks it handed to the block decoders), hashes it, writes
// it into the job's temporary, and judges the file.
#include <algorithm>

#include "platform/files.h"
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
        out.file = TFileHandle::CreateTemporary(job.temporary);
        out.error = out.file.IsOpen() ? 0 : out.file.Error();
        out.createFailed = out.error != 0;
        out.length = 0;
        job.writeFailed = out.createFailed;
        out.md5.Restart();
        job.firstBytes.clear();
        break;
      case Message::Kind::Data:
        WriteOut(job, out, message.chunk.data(), message.length);
        GiveBackChunk(std::move(message.chunk));
        break;
      case Message::Kind::Block:
        WriteBlock(job, out, *message.task, *message.run);
        break;
      case Message::Kind::Close: {
        UnpackOutcome outcome = message.verdict;
        if (out.createFailed) {
          outcome = UnpackOutcome::CannotCreate;
        } else if (out.error != 0) {
          outcome = UnpackOutcome::WriteFailed;
        } else if (outcome == UnpackOutcome::Checked && out.md5.Final() != job.hash) {
          outcome = UnpackOutcome::Mismatch;
        }
        if (out.file.IsOpen()) out.file.Close();
        if (!out.createFailed && outcome != UnpackOutcome::Checked) DiscardTemporary(job.temporary);
        const bool whole = outcome == UnpackOutcome::Checked || outcome == UnpackOutcome::Mismatch;
        job.trailing = message.trailing && whole;
        job.code = outcome == UnpackOutcome::Bzip2Error || job.trailing ? message.code : out.error;
        job.errorPiece = std::move(message.piece);
        job.streamEnd = message.streamEnd;
        job.after = std::move(message.after);
        pool_.Finish(job, outcome, !whole || job.trailing || !job.after.empty());
        break;
      }
    }
  }
}

void TUnpackWorker::WriteOut(UnpackJob& job, Output& out, const char* data, std::size_t size) {
  if (out.error != 0) return;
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
    job.firstBytes.resize(firstBefore);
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
