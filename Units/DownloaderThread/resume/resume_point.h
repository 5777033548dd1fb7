// Where an unfinished bzip2 object can be taken up again, so that a cut
// transfer asks only for the bytes from there on: the start of the first
// block whose output is not yet all in the temporary, and what a
// decompressor would know on reaching it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ResumePoint {
  uint64_t streamBit = 0;    // the block's marker (or the end marker), from the stream's first bit
  uint32_t combinedCrc = 0;  // the CRCs of the blocks before it, combined
  char level = 0;            // the stream header's block size digit
  int64_t unpacked = 0;      // the file's bytes those blocks made

  // The object's byte the request for the rest starts at: the one holding
  // the marker's first bit.
  int64_t RangeStart() const { return static_cast<int64_t>(streamBit / 8); }
};

// A new decompressor's first input for the rest of an object: a made-up
// stream start whose one small block stands for the blocks before the
// point (block_streams.h, Bz2ResumeAt), with the object's byte at
// RangeStart() folded into its last byte. The object's bytes from
// RangeStart() + 1 on follow it unchanged.
struct ResumedStart {
  std::string bytes;      // empty: bzip2 had no memory for it
  std::size_t skip = 0;   // the first bytes it unpacks are the small block's, not the file's
  int64_t bitShift = 0;   // a bit of the new stream is the object's bit this much further on
};
[[nodiscard]] ResumedStart ResumeStreamAt(const ResumePoint& point, char byteAtRangeStart);
