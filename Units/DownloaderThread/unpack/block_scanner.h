// The blocks of a bzip2 stream, found as its bytes arrive, so that several
// decompressors can unpack the blocks of one large object at once. A block
// starts with a 48-bit magic number at any bit offset and holds its own CRC;
// each found block is cut out, moved to a byte boundary and can be made a
// bzip2 stream of its own (block_streams.h). The magic number can also turn
// up inside a block's coded data: a block that does not unpack on its own
// must be joined with the one that follows, and the stream's own end marker
// decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The markers' magic numbers, 48 bits each: a block's, and the end of the
// stream's.
inline constexpr unsigned kBz2MarkerBits = 48;
inline constexpr uint64_t kBz2BlockMagic = 0x314159265359;
inline constexpr uint64_t kBz2EndMagic = 0x177245385090;

// For each value of the byte before the current one, the shifts at which a
// marker ending in the current byte would hold that value there (bit n for
// a shift of n): most bytes are ruled out by the byte before them alone.
struct Bz2MarkerShifts {
  unsigned char byByte[256] = {};
  constexpr Bz2MarkerShifts() {
    for (const uint64_t magic : {kBz2BlockMagic, kBz2EndMagic})
      for (unsigned shift = 0; shift < 8; ++shift) byByte[magic >> (8 - shift) & 0xFF] |= 1u << shift;
  }
};
inline constexpr Bz2MarkerShifts kBz2MarkerShifts;

// One block's bits from its magic number to the next marker, the first bit
// in the top bit of the first byte.
struct Bz2BlockBits {
  std::string bytes;
  uint64_t bitLength = 0;
  uint32_t crc = 0;        // as its header stores it
  uint64_t startBit = 0;   // of its magic number, counted from the stream's first bit
};

class TBz2BlockFinder {
 public:
  // The stream's next bytes; the blocks they complete are appended to
  // `blocks`. Bytes after the stream's end are not looked at.
  void Feed(const char* data, std::size_t size, std::vector<Bz2BlockBits>& blocks);

  // The bytes do not start as a bzip2 stream does (a bad header, or no
  // marker right after it): nothing more is found.
  bool Failed() const { return failed_; }
  // The end-of-stream marker and its combined CRC have been read.
  bool Ended() const { return ended_; }
  uint32_t StoredCrc() const { return storedCrc_; }
  // The stream's length in bytes with its last byte's padding, once ended.
  uint64_t StreamBytes() const { return (endBit_ + 7) / 8; }
  // Where the first marker not yet cut into a block starts, counted from
  // the stream's first bit: the current block's, or the end marker's.
  uint64_t OpenBit() const;
  // The block size digit of the header ('1' to '9'), once read.
  char Level() const { return header_.size() == 4 ? header_[3] : 0; }

 private:
  void Scan(unsigned char byte, std::vector<Bz2BlockBits>& blocks);
  void Marker(uint64_t at, bool endOfStream, std::vector<Bz2BlockBits>& blocks);
  Bz2BlockBits Cut(uint64_t from, uint64_t to) const;

  std::string header_;
  bool failed_ = false, ended_ = false;
  uint64_t bits_ = 0;           // bits read after the header
  uint64_t window_ = 0;         // the last 64 of them
  bool inBlock_ = false;        // a block's magic number has been read
  uint64_t blockStart_ = 0;     // where the current block's magic number starts
  uint64_t held_ = 0;           // the bit at which `pending_` starts (a byte boundary)
  std::string pending_;         // the bytes from the current block's start on
  bool endSeen_ = false;        // the end marker read, its CRC not yet whole
  uint64_t endAt_ = 0;          // after the header: where the end marker starts
  uint64_t endBit_ = 0;         // after the header: where the stream's bits end
  uint32_t storedCrc_ = 0;
};
