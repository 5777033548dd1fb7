// The one-thread path's unpacking: the object of `current` is unpacked,
// hashed and written into its temporary on the transfer's own thread, as
// its bytes arrive, until its bzip2 stream ends.
#include "Units/DownloaderThread/unpack/one_thread.h"

#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/resume/block_ends.h"
#include "Units/DownloaderThread/resume/resume_state.h"
#include "Units/DownloaderThread/transfer/object_boundary.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/DownloaderThread/unpack/job.h"
#include "Units/DownloaderThread/unpack/listed_length.h"

namespace {

bz_stream decompressor{};
TMd5 md5;

// A single GET's object can be asked for again from its last block end: its
// stream is looked at before the decompressor is given it (TBlockEnds).
struct Resumable {
  bool tracking = false;  // for the stream being unpacked
  TBlockEnds ends;
  std::string held;       // scanned, not yet given to the decompressor
  int64_t fed = 0;        // of the stream, given to the decompressor
  int64_t objectShift = 0;  // the object's byte = the stream's byte + this
  std::size_t skip = 0;     // output still to come that is the made-up start's
  std::optional<ResumePoint> point;  // the last block end, with the file's digest there
  TMd5 pointMd5;
  bool pending = false;  // the next response's first byte makes the stream's start
  // Where the next run finds how far the temporary is good, and when that
  // was last written: at most once a second.
  std::string statePath;
  std::chrono::steady_clock::time_point noted{};
};

Resumable resumable;
bool trackNextStream = false;

// The state of the stream being unpacked, for the next run.
ResumeState StateOf(const File& entry) {
  ResumeState state;
  state.hash = entry.hash;
  state.size = entry.size;
  state.unpacked = entry.unpackedLength;
  state.point = *resumable.point;
  TMd5 prefix = resumable.pointMd5;
  state.prefix = prefix.Final();
  return state;
}

bool DecompressorRuns() { return decompressor.state != nullptr; }

// Starts the next stream without losing the input left in the piece.
void RestartDecompressor() {
  char* input = decompressor.next_in;
  const unsigned int left = decompressor.avail_in;
  BZ2_bzDecompressInit(&decompressor, 0, 0);
  decompressor.next_in = input;
  decompressor.avail_in = left;
}

int64_t StreamOutput() {
  return static_cast<int64_t>((static_cast<uint64_t>(decompressor.total_out_hi32) << 32) | decompressor.total_out_lo32);
}

}  // namespace

void TrackBlockEnds(bool on) { trackNextStream = on; }

const ResumePoint* CurrentResumePoint() { return resumable.point ? &*resumable.point : nullptr; }

int64_t ConsumedForCurrentFile() {
  return static_cast<int64_t>((static_cast<uint64_t>(decompressor.total_in_hi32) << 32) | decompressor.total_in_lo32) +
         resumable.objectShift;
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
  // An earlier run's note of how far the old temporary was good.
  (void)DeleteTemporary(ResumeStatePath(outTarget));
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
  resumable = Resumable{};
}

// After the last attempt at the object being unpacked, or a run asked to
// stop: its temporary stays, cut back to the last block end, with its state
// for the next run. Without a block end it is removed.
bool TDownloaderThread::CloseKeeping() {
  if (!KeepForResume()) return false;
  outFile.Close();
  const bool noted = SaveResumeState(resumable.statePath, StateOf((*list_)[current]));
  if (!noted) DiscardTemporary(outTemporary);
  resumable = Resumable{};
  return noted;
}

// A temporary an earlier run kept (`kept`, from its state) goes on here, on
// the transfer's own thread, as after a cut in this run.
void TDownloaderThread::AdoptKept(UnpackJob& kept, const std::u16string& target) {
  CloseStream();
  outTarget = target;
  outTemporary = kept.temporary;
  outFile = std::move(kept.keptFile);
  md5 = kept.resumeMd5;
  outWritten = kept.resumePoint->unpacked;
  outFirstBytes = kept.firstBytes;
  resumable.tracking = true;
  resumable.statePath = ResumeStatePath(target);
  resumable.point = kept.resumePoint;
  resumable.pointMd5 = kept.resumeMd5;
  resumable.pending = true;
}

// After a transfer cut inside the object being unpacked: its temporary is
// cut back to the last block end, to go on from there with the next
// response (ResumeStream). Without a block end, everything is closed.
bool TDownloaderThread::KeepForResume() {
  if (!outFile.IsOpen() || !resumable.tracking || !resumable.point) {
    CloseStream();
    return false;
  }
  const ResumePoint point = *resumable.point;
  if (!outFile.Truncate(point.unpacked)) {
    CloseStream();
    return false;
  }
  md5 = resumable.pointMd5;
  outWritten = point.unpacked;
  if (static_cast<int64_t>(outFirstBytes.size()) > point.unpacked)
    outFirstBytes.resize(static_cast<std::size_t>(point.unpacked));
  if (DecompressorRuns()) BZ2_bzDecompressEnd(&decompressor);
  resumable.held.clear();
  resumable.pending = true;
  return true;
}

// Opens the target of `current` as the first bytes of its stream arrive, so
// that between responses nothing is open.
bool TDownloaderThread::StartStream() {
  const File& entry = (*list_)[current];
  if (!OpenTarget(entry, current == 0)) return false;
  RestartDecompressor();
  resumable = Resumable{};
  resumable.tracking = trackNextStream;
  if (resumable.tracking) {
    resumable.ends.Start();
    resumable.statePath = ResumeStatePath(outTarget);
  }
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
  return resumable.tracking ? UnpackTracked(data, length, piece) : UnpackBytes(data, length, piece);
}

// Unpacks a stream whose block ends are looked for: each byte is scanned
// before the decompressor is given it, and the decompressor stops at each
// marker, so that where a block ends, the file's length and digest there are
// known. A few bytes wait in `held` for the next piece.
size_t TDownloaderThread::UnpackTracked(const char* data, size_t length, std::string_view piece) {
  std::size_t from = 0;
  if (resumable.pending) {
    // The response goes on at the resume point: its first byte goes into
    // the made-up start of the stream.
    const ResumePoint& point = *resumable.point;
    const ResumedStart start = ResumeStreamAt(point, data[0]);
    if (start.bytes.empty()) {
      CloseStream();
      MessageBox(Utf8ToUtf16(piece), u"BZ_Error: " + IntToStr(BZ_MEM_ERROR), MB_OK);
      return kUnpackFailed;
    }
    BZ2_bzDecompressInit(&decompressor, 0, 0);
    resumable.pending = false;
    resumable.ends.Start(start.bitShift, point.unpacked - static_cast<int64_t>(start.skip));
    resumable.ends.Scan(start.bytes.data(), start.bytes.size());
    resumable.held = start.bytes;
    resumable.fed = 0;
    resumable.skip = start.skip;
    resumable.objectShift = point.RangeStart() + 1 - static_cast<int64_t>(start.bytes.size());
    from = 1;
  }
  resumable.ends.Scan(data + from, length - from);
  resumable.held.append(data + from, length - from);
  for (;;) {
    if (resumable.ends.Taken(resumable.fed, StreamOutput())) {
      resumable.point = resumable.ends.Point();
      resumable.pointMd5 = md5;
      const auto now = std::chrono::steady_clock::now();
      if (now - resumable.noted >= std::chrono::seconds(1)) {
        resumable.noted = now;
        (void)SaveResumeState(resumable.statePath, StateOf((*list_)[current]));
      }
    }
    const int64_t limit = resumable.ends.FeedLimit();
    if (limit <= resumable.fed) break;
    const auto size = static_cast<std::size_t>(limit - resumable.fed);
    const size_t taken = UnpackBytes(resumable.held.data(), size, piece);
    if (taken == kUnpackFailed) return kUnpackFailed;
    if (!outFile.IsOpen()) {
      // The stream has ended: what follows it is this piece's, and is taken
      // as any stream's end is.
      const std::size_t after = resumable.held.size() - taken;
      // The file is whole: nothing is left to go on from.
      (void)DeleteTemporary(resumable.statePath);
      resumable = Resumable{};
      return length - std::min(after, length);
    }
    resumable.held.erase(0, size);
    resumable.fed = limit;
  }
  return length;
}

// Unpacks bytes of the stream of `current`: as Unpack.
size_t TDownloaderThread::UnpackBytes(const char* data, size_t length, std::string_view piece) {
  const File& entry = (*list_)[current];
  const int64_t limit = CompressedLimit(entry);
  decompressor.next_in = const_cast<char*>(data);
  decompressor.avail_in = static_cast<unsigned int>(length);
  char output[65536];
  // Goes on while input remains, and while a full output buffer may leave
  // more output pending inside the decompressor.
  bool outputFull = false;
  while (decompressor.avail_in > 0 || outputFull) {
    const size_t room = RoomUpToListedLength(sizeof output, entry.unpackedLength, outWritten, resumable.skip);
    decompressor.next_out = output;
    decompressor.avail_out = static_cast<unsigned int>(room);
    bzStatus = BZ2_bzDecompress(&decompressor);
    outputFull = decompressor.avail_out == 0;
    // A resumed stream's first bytes are the made-up start's, not the file's.
    const size_t made = std::min(room - decompressor.avail_out, resumable.skip);
    resumable.skip -= made;
    const char* const out = output + made;
    const size_t produced = room - decompressor.avail_out - made;
    if (ConsumedForCurrentFile() > limit) {
      CloseStream();
      MessageBox(kLongerThanListedMessage, entry.path, MB_ICONERROR);
      return kUnpackFailed;
    }
    // Judged before the status: the room given ends one byte past the
    // listed length, so output past it is caught whatever error follows.
    if (!WithinListedLength(entry, produced)) return kUnpackFailed;
    if (bzStatus == BZ_OK || bzStatus == BZ_STREAM_END) {
      md5.Update(out, produced);
      if (outFirstBytes.size() < 4) outFirstBytes.append(out, std::min<size_t>(produced, 4 - outFirstBytes.size()));
      if (!outFile.Write(out, produced)) {
        NoteFailure("cannot write " + outTemporary + ": " + ErrorText(outFile.Error()));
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
    outFile.Close();
    held = {current, md5.Final() == entry.hash,
            {outTemporary, outTarget, LooksLikeProgram(outFirstBytes), outFile.Identity()}};
    BZ2_bzDecompressEnd(&decompressor);
    return taken;
  }
  return length;
}

