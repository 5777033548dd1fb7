// A response taken on the transfer's own thread: each object is unpacked
// there (unpack/one_thread.cpp) until its bzip2 stream ends, and what
// follows that end decides where the next object begins. Used when the run
// has one unpacking worker, and for the rest of a response the pool could
// not cut (a resync).
#include <bzlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/messagebox.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/one_thread.h"

size_t TDownloaderThread::ReceivePiece(const char* data, size_t length) {
  // A run asked to stop (its window is closing) ends the transfer here.
  if (Terminated()) return 0;
  if (received == 0) {
    ui.SetDetailsVisible(true).SetSpeedText(u"");
    sampleReceived = 0;
  }
  if (!TakeSequential(data, length, std::string_view(data, length))) return 0;
  received += static_cast<int64_t>(length);
  ui.SetTotalPos(received).SetFilePos(ConsumedForCurrentFile());
  StageSizeAndSpeed();
  ApplyUi();
  return length;
}

void TDownloaderThread::StartSequentialTransfer() {
  responseTaken = 0;
  listedStart = 0;
  skipLeft = 0;
  deciding = false;
  lookahead.clear();
}

// After the transfer: a file whose stream ended with the response is judged
// by its digest alone (the next object, if one was due, never began).
void TDownloaderThread::FinishSequentialTransfer() {
  if (deciding) SettleFile(held, true);
  deciding = false;
  skipLeft = 0;
}

// The next entry's object is due: the list puts it after the one that ended.
void TDownloaderThread::AdvanceCurrent() {
  const int64_t size = std::max<int64_t>(0, (*list_)[current].size);
  listedStart = size > std::numeric_limits<int64_t>::max() - listedStart ? std::numeric_limits<int64_t>::max()
                                                                          : listedStart + size;
  ++current;
}

// Takes bytes of the response on the transfer's own thread, from the
// response's byte `responseTaken` on. `piece` is what the box of a bzip2
// error shows. False when the transfer must end.
bool TDownloaderThread::TakeSequential(const char* data, size_t length, std::string_view piece) {
  size_t at = 0;
  while (at < length) {
    if (skipLeft > 0) {
      const auto n = static_cast<size_t>(std::min<int64_t>(skipLeft, static_cast<int64_t>(length - at)));
      at += n;
      responseTaken += static_cast<int64_t>(n);
      skipLeft -= static_cast<int64_t>(n);
      continue;
    }
    if (deciding) {
      const size_t n = std::min(length - at, kStreamStartBytes - lookahead.size());
      lookahead.append(data + at, n);
      at += n;
      responseTaken += static_cast<int64_t>(n);
      const StreamStart start = ClassifyStreamStart(lookahead.data(), lookahead.size());
      if (start != StreamStart::Undecided && !DecideNextStart(start == StreamStart::Stream, piece)) return false;
      continue;
    }
    if (current >= transferEnd) {
      // Bytes past the last stream of the transfer: an ended decompressor
      // refuses them.
      CloseStream();
      bzStatus = BZ_PARAM_ERROR;
      MessageBox(Utf8ToUtf16(piece), u"BZ_Error: " + IntToStr(bzStatus), MB_OK);
      return false;
    }
    const size_t taken = Unpack(data + at, length - at, piece);
    if (taken == kUnpackFailed) return false;
    at += taken;
    responseTaken += static_cast<int64_t>(taken);
    if (!outFile.IsOpen()) EndOfStream();
  }
  return true;
}

// The stream of `held` ended at `responseTaken`. The last object of the
// transfer is settled at once; otherwise what follows decides where the
// next object begins, and whether this one carried bytes past its stream.
void TDownloaderThread::EndOfStream() {
  AdvanceCurrent();
  if (current >= transferEnd) return SettleFile(held, true);
  deciding = true;
  heldEnd = responseTaken;
  lookahead.clear();
}

// `stream`: a bzip2 stream begins where the last one ended, and the next
// object is that one. Otherwise the bytes there belong to no stream. Where
// the list puts the next object later, they are the ended object's own: it
// fails, and the next object is looked for where the list puts it. Where the
// list puts it right there (or earlier), they are the next object's start.
bool TDownloaderThread::DecideNextStart(bool stream, std::string_view piece) {
  deciding = false;
  const std::string look = std::move(lookahead);
  lookahead.clear();
  const bool carriedMore = !stream && listedStart > heldEnd;
  SettleFile(held, !carriedMore);
  const int64_t restart = carriedMore ? listedStart : heldEnd;
  if (restart >= responseTaken) {
    skipLeft = restart - responseTaken;
    return true;
  }
  // The next object begins inside the bytes looked at: they go to it.
  const auto from = static_cast<size_t>(restart - heldEnd);
  responseTaken = restart;
  return TakeSequential(look.data() + from, look.size() - from, piece);
}
