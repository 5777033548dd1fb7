// A large object's blocks unpacked at once. The decoder thread finds the
// blocks as the object's bytes arrive and hands each to the pool's block
// decoders; the writer takes their output in order and keeps a block only
// when it unpacked whole on its own (WriteBlock, worker_writer.cpp). Whatever is not taken that way (a block
// cut short by a magic number inside its data, a damaged block, the stream's
// end and what follows it) goes to one decompressor resumed at the first
// block not taken, so that every outcome is the one-decompressor outcome.
#include <algorithm>
#include <chrono>

#include "Units/DownloaderThread/unpack/block_streams.h"
#include "Units/DownloaderThread/unpack/worker.h"

namespace {

// What one block holds at least, unless it is the stream's last: bzip2 fills
// a block with this many bytes, fewer only when runs shrink them.
int64_t LeastBlockBytes(char level) { return int64_t{100000} * (level - '0') - 19; }

// The most bits one block can take: every one of its symbols is at most 20
// bits long, with room for its tables. Longer is no block.
uint64_t MostBlockBits(char level) { return uint64_t{100000} * static_cast<unsigned>(level - '0') * 20 + 400000; }

// Blocks that unpack to less than this on average cost more to hand around
// than to unpack: once the first kBlocksToJudge blocks show it, the rest of
// the stream goes through one decompressor.
constexpr int64_t kSmallestBlockApart = 32 * 1024;
constexpr std::size_t kBlocksToJudge = 16;

}  // namespace

// Decoder thread. Holds the first bytes while looking for a second block: a
// stream of one block is unpacked with one decompressor from its start.
void TUnpackWorker::TryBlocks(UnpackJob& job, Sequential& s, std::size_t& released) {
  TBz2BlockFinder finder;
  std::vector<Bz2BlockBits> found;
  std::deque<PieceSlice> raw;
  std::size_t held = 0;
  PieceSlice slice;
  // A file listed as no larger than one block is one block: its header is
  // all there is to look at.
  const auto oneBlock = [&](char level) {
    return level >= '1' && level <= '9' && job.unpackedLength != File::kUnknownLength &&
           job.unpackedLength <= LeastBlockBytes(level);
  };
  while (pool_.NextSlice(job, released, slice)) {
    if (held == 0 && slice.length >= 4 && oneBlock((*slice.piece)[slice.offset + 3])) {
      released = slice.length;
      raw.push_back(std::move(slice));
      break;
    }
    // Its bytes stay held here, bounded by what one block can take.
    released = slice.length;
    held += slice.length;
    finder.Feed(slice.piece->data() + slice.offset, slice.length, found);
    raw.push_back(std::move(slice));
    if (!found.empty() && !finder.Ended()) return UnpackBlocks(job, s, released, finder, found, raw);
    if (oneBlock(finder.Level()) || finder.Failed() || finder.Ended() || held * 8 > MostBlockBits('9')) break;
  }
  Start(s);
  for (const PieceSlice& piece : raw) Consume(job, s, piece.piece->data() + piece.offset, piece.length, piece.piece);
}

// Decoder thread. `raw` holds the stream's bytes from its start; `found`,
// its first blocks.
void TUnpackWorker::UnpackBlocks(UnpackJob& job, Sequential& s, std::size_t& released, TBz2BlockFinder& finder,
                                 std::vector<Bz2BlockBits>& found, std::deque<PieceSlice>& raw) {
  const auto run = std::make_shared<BlockRun>();
  const char level = finder.Level();
  const std::size_t inFlight = blocks_->Count() + 1;
  std::deque<std::shared_ptr<BlockTask>> unverified;  // sent, not yet written whole
  std::size_t folded = 0;                               // written whole
  uint32_t combined = 0;      // of the blocks written whole
  uint64_t rawStart = 0;      // the stream's byte at which `raw` starts
  uint64_t received = 0;
  for (const PieceSlice& piece : raw) received += piece.length;

  // Waits for the writer until `ready`; false when the job was cancelled or
  // the writer has settled it another way.
  const auto waitFor = [&](auto ready) {
    std::unique_lock<std::mutex> hold(run->lock);
    for (;;) {
      if (run->failed || run->overran || job.writeFailed) return false;
      if (ready()) return true;
      if (run->changed.wait_for(hold, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
        hold.unlock();
        const bool cancelled = pool_.Cancelled(job);
        hold.lock();
        if (cancelled) return false;
      }
    }
  };
  // The first block neither written whole nor on its way to be, or the
  // marker the finder has not yet cut.
  const auto firstNotWritten = [&] {
    return !unverified.empty() ? unverified.front()->Bits().startBit
           : !found.empty()    ? found.front().startBit
                               : finder.OpenBit();
  };
  // Blocks written whole leave the held bytes.
  const auto fold = [&] {
    std::size_t verified;
    {
      std::lock_guard<std::mutex> hold(run->lock);
      verified = run->verified;
    }
    for (; folded < verified; ++folded) {
      combined = CombineBlockCrc(combined, unverified.front()->Bits().crc);
      unverified.pop_front();
    }
    const uint64_t keep = firstNotWritten() / 8;
    while (!raw.empty() && rawStart + raw.front().length <= keep) {
      rawStart += raw.front().length;
      raw.pop_front();
    }
  };
  // Tiny blocks: the rest is cheaper through one decompressor.
  bool small = false;
  const auto tiny = [&] {
    std::lock_guard<std::mutex> hold(run->lock);
    return run->verified >= kBlocksToJudge &&
           run->unpacked < static_cast<int64_t>(run->verified) * kSmallestBlockApart;
  };
  const auto dispatch = [&] {
    std::size_t sent = 0;
    bool going = true;
    for (; sent < found.size(); ++sent) {
      if (tiny()) {
        small = true;
        break;
      }
      if (!waitFor([&] {
            const std::size_t own = folded + unverified.size() - run->verified;
            return own < inFlight && blocks_->HasRoom(own);
          })) {
        going = false;
        break;
      }
      auto task = std::make_shared<BlockTask>(std::move(found[sent]), level);
      unverified.push_back(task);
      blocks_->Add(task);
      Message message(Message::Kind::Block, &job);
      message.task = std::move(task);
      message.run = run;
      Send(std::move(message));
    }
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(sent));
    return going;
  };

  // Until the stream's end is found, or its input ends; a block that is
  // longer than a block can be, or one that did not unpack alone, ends the
  // blocks at once. So does a stream longer than its object may be: one
  // decompressor finds where it passes the limit.
  bool going = dispatch();
  PieceSlice slice;
  while (going && !finder.Ended() && received * 8 - finder.OpenBit() <= MostBlockBits(level) &&
         static_cast<int64_t>(received) <= job.compressedLimit && !small &&
         pool_.NextSlice(job, released, slice)) {
    released = slice.length;
    received += slice.length;
    finder.Feed(slice.piece->data() + slice.offset, slice.length, found);
    raw.push_back(std::move(slice));
    going = dispatch();
    fold();
  }
  // What the writer made of every block sent.
  if (going) waitFor([&] { return run->verified == folded + unverified.size(); });
  fold();
  bool overran;
  {
    std::lock_guard<std::mutex> hold(run->lock);
    overran = run->overran;
    s.unpacked = run->unpacked;
  }
  for (const auto& left : unverified) left->Cancel();
  const bool cancelled = pool_.Cancelled(job);
  if (cancelled || overran || job.writeFailed) {
    s.stopped = true;
    if (overran) s.close.verdict = UnpackOutcome::LongerThanListed;
    if (cancelled) s.close.verdict = UnpackOutcome::Unfinished;
    return;
  }

  // One decompressor goes on from the first block not written whole, or from
  // the stream's end marker, over the held bytes and whatever follows.
  const uint64_t at = firstNotWritten();
  Bz2Resume resume = Bz2ResumeAt(level, combined, static_cast<unsigned>(at % 8));
  if (resume.bytes.empty()) {
    s.stopped = true;
    s.close.verdict = UnpackOutcome::Bzip2Error;
    s.close.code = BZ_MEM_ERROR;
    return;
  }
  Start(s);
  s.skip = resume.unpackedLength;
  auto piece = raw.begin();
  uint64_t offset = rawStart;
  for (; piece != raw.end() && offset + piece->length <= at / 8; ++piece) offset += piece->length;
  if (piece == raw.end()) {
    // Cannot be: the held bytes always reach past the marker.
    s.stopped = true;
    s.close.verdict = UnpackOutcome::Bzip2Error;
    s.close.code = BZ_SEQUENCE_ERROR;
    return;
  }
  const char* bytes = piece->piece->data() + piece->offset;
  std::size_t skip = static_cast<std::size_t>(at / 8 - offset);
  if (at % 8 != 0) {
    // The marker's byte: its first bits are the small block's.
    const unsigned char low = static_cast<unsigned char>(bytes[skip++]) & (0xFF >> (at % 8));
    resume.bytes.back() = static_cast<char>(static_cast<unsigned char>(resume.bytes.back()) | low);
  }
  Consume(job, s, resume.bytes.data(), resume.bytes.size(), piece->piece, false);
  s.position = static_cast<int64_t>(offset + skip);
  Consume(job, s, bytes + skip, piece->length - skip, piece->piece);
  for (++piece; piece != raw.end(); ++piece)
    Consume(job, s, piece->piece->data() + piece->offset, piece->length, piece->piece);
}
