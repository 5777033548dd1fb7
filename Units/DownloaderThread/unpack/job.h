// One object of a response on the unpacking pool: what the transfer thread
// tells its worker, the bytes handed over, and the outcome the worker gives
// back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "Units/DownloaderThread/list/entry.h"
#include "Units/DownloaderThread/resume/resume_point.h"
#include "Units/DownloaderThread/unpack/codec.h"

enum class UnpackOutcome {
  Pending,
  Checked,           // whole and matching: the temporary waits for its rename
  Mismatch,          // digest differs
  CannotCreate,      // the temporary could not be made (code: errno)
  WriteFailed,       // code: errno
  Bzip2Error,        // code: bzip2's result; errorPiece: the piece that held it
  LongerThanListed,  // unpacked past the list's `unpacked`, or its stream past CompressedLimit
  Unfinished,        // the response ended, or the transfer stopped, inside it
  PastItsCut,        // its stream goes on past the cut made by the list's size
};

// One piece of a response, or the part of it that belongs to one object.
struct PieceSlice {
  std::shared_ptr<const std::string> piece;
  std::size_t offset = 0, length = 0;
};

// One object. The first fields are fixed before the job is queued; the
// outcome fields are written by its worker and read by the transfer thread
// once TUnpackPool::Done says so.
struct UnpackJob {
  std::string temporary;
  Md5Digest hash{};
  int64_t unpackedLength = File::kUnknownLength;
  // Its input ends at a cut made by the list's size (an object followed by
  // others in the response), not at the end of the response.
  bool sized = false;
  int64_t compressedLimit = std::numeric_limits<int64_t>::max();  // CompressedLimit of its entry
  // A single GET's object: cut short, it keeps its temporary up to the last
  // block end its writer met (keptFile, resumePoint below), and notes that
  // point for the next run at `statePath`, with the entry's listed size and
  // unpacked length, at most once a second. A new temporary of any object
  // removes a state an earlier run left there.
  bool resumable = false;
  std::string statePath;
  int64_t listedSize = 0, listedUnpacked = File::kUnknownLength;
  // It goes on into the temporary that an earlier attempt at the same object
  // kept: its stream starts with a made-up block (resume_point.h) whose
  // `madeUpBytes` of output are not the file's, and its bits are the
  // object's `bitShift` further on. unpackedLength counts the made-up bytes.
  std::shared_ptr<UnpackJob> from;
  std::size_t madeUpBytes = 0;
  int64_t bitShift = 0;

  UnpackOutcome outcome = UnpackOutcome::Pending;
  int code = 0;
  // Bytes came after the stream of the response's last object: the file is
  // judged as usual, then the transfer fails with a bzip2 error (code).
  bool trailing = false;
  std::shared_ptr<const std::string> errorPiece;
  // A sized object's stream that ended before its cut: the bytes after its
  // end (up to kStreamStartBytes) tell where the next object begins.
  std::string after;
  int64_t streamEnd = -1;  // input bytes up to its stream's end
  // The transfer must look at this outcome before it goes on: a failure, or
  // a stream that did not end at its cut.
  bool troubled = false;
  std::string firstBytes;  // of the unpacked file: is it a program?
  FileIdentity written;    // the file its temporary's handle wrote
  // Blocks of its stream unpacked on the block decoders and kept; the rest,
  // if any, went through one decompressor.
  std::size_t blocksApart = 0;
  // Unfinished and resumable: its temporary, open and cut back to the last
  // block end, with the file's digest there.
  TFileHandle keptFile;
  std::optional<ResumePoint> resumePoint;
  TMd5 resumeMd5;

 private:
  friend class TUnpackPool;
  friend class TUnpackWorker;
  // Guarded by the pool's lock.
  std::deque<PieceSlice> input;
  bool inputEnded = false, inputComplete = false, cancelled = false, done = false;
  bool abandoned = false;  // its decoder has its verdict: later bytes are dropped
  std::condition_variable arrived;  // input, its end or a cancel
  // Set by the writer when the temporary failed: the decoder stops.
  std::atomic<bool> writeFailed{false};
};
