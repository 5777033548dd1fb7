// The one-thread path's unpacking: the object of `current` is unpacked,
// hashed and written into its temporary on the transfer's own thread, as
// its bytes arrive, until its bzip2 stream ends.
#include "Units/DownloaderThread/unpack/one_thread.h"

#include <bzlib.h>

#include <algorithm>

#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/listed_length.h"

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
    DiscardTemporary(outTemporary);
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
    const size_t room = RoomUpToListedLength(sizeof output, entry.unpackedLength, outWritten);
    decompressor.next_out = output;
    decompressor.avail_out = static_cast<unsigned int>(room);
    bzStatus = BZ2_bzDecompress(&decompressor);
    const size_t produced = room - decompressor.avail_out;
    outputFull = decompressor.avail_out == 0;
    if (ConsumedForCurrentFile() > limit) {
      CloseStream();
      MessageBox(kLongerThanListedMessage, entry.path, MB_ICONERROR);
      return kUnpackFailed;
    }
    // Judged before the status: the room given ends one byte past the
    // listed length, so output past it is caught whatever error follows.
    if (!WithinListedLength(entry, produced)) return kUnpackFailed;
    if (bzStatus == BZ_OK || bzStatus == BZ_STREAM_END) {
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

