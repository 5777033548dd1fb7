// Transfers and streaming unpack: libcurl's callbacks. Every byte of a
// download is unpacked, hashed and written while it arrives; a file replaces
// its target only once its digest matches.
#include "Units/DownloaderThread/unpack/one_thread.h"

#include <bzlib.h>

#include <algorithm>
#include <limits>

#include <cstring>

#include "platform/counter.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/transfer/progress_texts.h"

namespace {

bz_stream decompressor{};
TMd5 md5;

bool DecompressorRuns() { return decompressor.state != nullptr; }

// Starts the next stream without losing the input left in the piece.
void RestartDecompressor() {
  char* input = decompressor.next_in;
  const unsigned int left = decompressor.avail_in;
  BZ2_bzDecompressInit(&decompressor, 0, 0);
  decompressor.next_in = input;
  decompressor.avail_in = left;
}

}  // namespace

int64_t ConsumedForCurrentFile() {
  return static_cast<int64_t>((static_cast<uint64_t>(decompressor.total_in_hi32) << 32) | decompressor.total_in_lo32);
}

void ResetDecompressionAllocators() {
  decompressor.bzalloc = nullptr;
  decompressor.bzfree = nullptr;
  decompressor.opaque = nullptr;
}

size_t TDownloaderThread::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloaderThread*>(user);
  const std::string_view line(data, size * count);
  if (line.find("Content-Length:") != std::string_view::npos) {
    std::size_t i = line.find(':') + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A line without digits announces nothing; the maxima stay as they are.
    if (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      // Past the 64-bit range the length stays at the largest value, never
      // wraps to a negative one.
      constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
      int64_t length = 0;
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        const int digit = line[i] - '0';
        length = length > (kLargest - digit) / 10 ? kLargest : length * 10 + digit;
      }
      if (length > ManifestSizeLimit()) return self->RefuseLargeManifest();
      self->ui.SetFilePos(0).SetFileMax(length).SetTotalPos(0).SetTotalMax(length);
      self->ApplyUi();
    }
  }
  return size * count;
}

// Aborts the transfer of files.xml: the run then fails as for a broken
// connection.
size_t TDownloaderThread::RefuseLargeManifest() {
  MessageBox(kManifestTooLargeMessage, u"Error", MB_ICONERROR);
  return 0;
}

size_t TDownloaderThread::ManifestWriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloaderThread*>(user);
  if (self->Terminated()) return 0;  // the run is asked to stop: end the transfer
  // A body without a Content-Length, or longer than announced, meets the cap here.
  if (!self->listText.Append(std::string_view(data, size * count), ManifestSizeLimit()))
    return self->RefuseLargeManifest();
  const int64_t length = self->listText.Size();
  self->ui.SetFilePos(length).SetTotalPos(length).SetDownloadText(ManifestSizeText(length, self->ui.totalMax.value));
  self->nowCounter = QueryPerformanceCounter();
  // The average since the start; no time passed yet gives no figure.
  if (self->nowCounter > self->startCounter) {
    const double seconds =
        static_cast<double>(self->nowCounter - self->startCounter) / static_cast<double>(self->counterFrequency);
    self->ui.SetSpeedText(SpeedText(static_cast<double>(length) / seconds));
  }
  self->ApplyUi();
  return size * count;
}

size_t TDownloaderThread::StreamWriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloaderThread*>(user);
  return self->pooling ? self->ReceivePooledPiece(data, size * count) : self->ReceivePiece(data, size * count);
}

bool TDownloaderThread::OpenTarget(const File& entry, bool firstOfRun) {
  outTarget = entry.path;
  // The launcher's own executable, first of a run, goes beside the running one.
  if (firstOfRun && entry.path == ExtractFileName(ExecutablePath())) outTarget += u".new";
  outTemporary = TemporaryPath(outTarget);
  outFile = TFileHandle::CreateTemporary(outTemporary);
  if (!outFile.IsOpen()) {
    MessageBox(outTarget, IntToStr(outFile.Error()), MB_OK);
    return false;
  }
  md5.Restart();
  outFirstBytes.clear();
  outWritten = 0;
  return true;
}

// A file whose stream has ended takes its place only when it is whole (its
// stream is all its object holds) and its digest matches; otherwise the
// previous copy stays and the rest of the transfer goes on.
void TDownloaderThread::SettleFile(const HeldFile& file, bool whole) {
  if (whole && file.matches) {
    if (discardChecked) {
      DeleteTemporary(file.finished.temporary);
    } else {
      finishedFiles.push_back(file.finished);
    }
    return;
  }
  DeleteTemporary(file.finished.temporary);
  digestMismatch = true;
  // One box for a transfer: a response that lost a stream shifts every
  // later stream of it onto the wrong entry, and one box says enough.
  if (!mismatchShown) MessageBox(u"Hashes mismatch!", (*list_)[file.entry].path, MB_ICONERROR);
  mismatchShown = true;
}

// After each transfer: the checked files reach the disk, then replace their
// targets (CommitFiles).
bool TDownloaderThread::CommitFinishedFiles() {
  const CommitFailure failure = CommitFiles(finishedFiles);
  finishedFiles.clear();
  return ReportCommit(failure);
}

// One box for a transfer's files, the first that could not take its place.
bool TDownloaderThread::ReportCommit(const CommitFailure& failure) {
  if (failure.error == 0) return true;
  MessageBox(failure.target, IntToStr(failure.error), MB_OK);
  return false;
}

// A stream may not unpack past the length the list gives its file: a few
// kilobytes of bzip2 can stand for gigabytes, and without this check they
// would all be written before the digest is known to differ.
bool TDownloaderThread::WithinListedLength(const File& entry, size_t produced) {
  outWritten += static_cast<int64_t>(produced);
  if (entry.unpackedLength == File::kUnknownLength || outWritten <= entry.unpackedLength) return true;
  CloseStream();
  MessageBox(kLongerThanListedMessage, entry.path, MB_ICONERROR);
  return false;
}

void TDownloaderThread::CloseStream() {
  if (outFile.IsOpen()) {
    outFile.Close();
    DeleteTemporary(outTemporary);
  }
  if (DecompressorRuns()) BZ2_bzDecompressEnd(&decompressor);
}

// Opens the target of `current` as the first bytes of its stream arrive, so
// that between responses nothing is open.
bool TDownloaderThread::StartStream() {
  const File& entry = (*list_)[current];
  if (!OpenTarget(entry, current == 0)) return false;
  RestartDecompressor();
  SetStatus(stDownloadingFile, entry.path);
  ui.SetFilePos(0).SetFileMax(entry.size);
  return true;
}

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

// Unpacks the stream of `current` until its end or the end of the bytes;
// returns the bytes taken, or kUnpackFailed once the transfer must end.
size_t TDownloaderThread::Unpack(const char* data, size_t length, std::string_view piece) {
  if (!outFile.IsOpen()) {
    if (!StartStream()) return kUnpackFailed;
    if (received == 0 && current == 0) ApplyUi();  // the first file of the run shows at once
  }
  const File& entry = (*list_)[current];
  const int64_t limit = CompressedLimit(entry);
  decompressor.next_in = const_cast<char*>(data);
  decompressor.avail_in = static_cast<unsigned int>(length);
  char output[65536];
  // Goes on while input remains, and while a full output buffer may leave
  // more output pending inside the decompressor.
  bool outputFull = false;
  while (decompressor.avail_in > 0 || outputFull) {
    decompressor.next_out = output;
    decompressor.avail_out = sizeof output;
    bzStatus = BZ2_bzDecompress(&decompressor);
    const size_t produced = sizeof output - decompressor.avail_out;
    outputFull = decompressor.avail_out == 0;
    if (ConsumedForCurrentFile() > limit) {
      CloseStream();
      MessageBox(kLongerThanListedMessage, entry.path, MB_ICONERROR);
      return kUnpackFailed;
    }
    if (bzStatus == BZ_OK || bzStatus == BZ_STREAM_END) {
      if (!WithinListedLength(entry, produced)) return kUnpackFailed;
      md5.Update(output, produced);
      if (outFirstBytes.size() < 4) outFirstBytes.append(output, std::min<size_t>(produced, 4 - outFirstBytes.size()));
      if (!outFile.Write(output, produced)) {
        CloseStream();
        return kUnpackFailed;
      }
    }
    if (bzStatus == BZ_OK) continue;
    if (bzStatus != BZ_STREAM_END) {
      CloseStream();
      MessageBox(Utf8ToUtf16(piece), u"BZ_Error: " + IntToStr(bzStatus), MB_OK);
      return kUnpackFailed;
    }
    // The stream of `current` is complete: the caller settles it.
    const size_t taken = length - decompressor.avail_in;
    held = {current, md5.Final() == entry.hash,
            {outTemporary, outTarget, LooksLikeProgram(outFirstBytes)}};
    outFile.Close();
    BZ2_bzDecompressEnd(&decompressor);
    return taken;
  }
  return length;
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

void TDownloaderThread::StageSizeAndSpeed() {
  ui.SetDownloadText(DownloadSizeText(received, totalBytes));
  nowCounter = QueryPerformanceCounter();
  if (nowCounter - startCounter > counterFrequency) {
    const double seconds = static_cast<double>(nowCounter - startCounter) / static_cast<double>(counterFrequency);
    ui.SetSpeedText(SpeedText(static_cast<double>(received - sampleReceived) / seconds));
    startCounter = nowCounter;
    sampleReceived = received;
  }
}
