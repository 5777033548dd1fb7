// The ends of a bzip2 stream's blocks, as one decompressor meets them, so
// that a cut object can be taken up again at the last block it unpacked.
//
// libbz2 does not say where its blocks end; it does unpack a block only once
// it has all of the block's bits, and it puts out all of a block before it
// reads the next one's. So the stream is looked at before the decompressor
// is given it: every marker (a block's magic number or the end marker, at any
// bit offset) is found first, the decompressor is given the bytes up to the
// one holding the marker's first bit, and once it has put out all it can
// from them, a marker it has reached with more output than at the last one
// ends a block. A marker with no output since the last is one that turned up
// inside a block's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "Units/DownloaderThread/resume/resume_point.h"

class TBlockEnds {
 public:
  // A new stream. A resumed one (ResumedStart) counts its bits `bitShift`
  // further on in the object, and its output `unpackedShift` bytes further
  // on in the file.
  void Start(int64_t bitShift = 0, int64_t unpackedShift = 0);

  // The stream's next bytes, before the decompressor is given them. Call
  // Taken after it: a marker found now may be one the decompressor stands at.
  void Scan(const char* data, std::size_t size);
  // The stream's bytes counted from its start that the decompressor may have
  // been given by now: up to the next marker, and short of the last few
  // bytes scanned, where a marker may still be unseen. The rest is held
  // back, except the bytes of an end marker already seen.
  int64_t FeedLimit() const;
  // Where the decompressor stands: it has been given `fed` bytes of the
  // stream and has put out all it can from them, `unpacked` bytes in all.
  // True when that ends a block: Point() is new.
  bool Taken(int64_t fed, int64_t unpacked);

  // The latest block end, in the object's bits and the file's bytes; none
  // before the first block has been unpacked.
  const std::optional<ResumePoint>& Point() const { return point_; }

 private:
  struct Marker {
    uint64_t bit;  // of the stream
    bool end;
    std::optional<uint32_t> crc;  // a block's, once scanned
  };
  static int64_t BytesBefore(uint64_t bit) { return bit == 0 ? 0 : static_cast<int64_t>((bit - 1) / 8 + 1); }

  int64_t bitShift_ = 0, unpackedShift_ = 0;
  unsigned headerBytes_ = 0;
  char level_ = 0;
  bool failed_ = false;  // not a bzip2 stream: nothing is held back
  bool lost_ = false;    // a marker was passed unjudged: the CRCs from there on are not known
  int64_t scanned_ = 0;  // bytes given to Scan
  uint64_t bits_ = 0, window_ = 0;
  std::deque<Marker> markers_;  // found, not yet reached
  int64_t releasedTo_ = 0;      // an end marker's bytes, given without waiting
  // The block the decompressor is in: where it starts, its CRC once read.
  uint64_t blockBit_ = 32;
  std::optional<uint32_t> blockCrc_;
  uint32_t combined_ = 0;     // of the blocks before it
  int64_t blockOutput_ = 0;   // the stream's output before it
  std::optional<ResumePoint> point_;
};
