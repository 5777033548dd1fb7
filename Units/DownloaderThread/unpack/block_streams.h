// bzip2 streams made of found blocks: one block as a stream of its own, for
// a block decoder, and the start of a stream that lets one decompressor go
// on at a marker inside another stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Units/DownloaderThread/unpack/block_scanner.h"

// A bzip2 stream of the given blocks, back to back, closed with `crc` as its
// combined CRC (for one block, that block's own CRC).
std::string Bz2StreamOf(char level, const std::vector<const Bz2BlockBits*>& blocks, uint32_t crc);

// The combined CRC after one more block, as the stream's end marker keeps it.
inline uint32_t CombineBlockCrc(uint32_t combined, uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// A decompressor made to go on at a marker inside another stream, as if it
// had unpacked that stream's blocks before it: a header of the stream's
// `level` and one small block of its own whose CRC is `combinedCrc`, the
// CRCs of the blocks before the marker combined. Its bits end at
// `bitInByte` (the marker's position within its byte), so the stream's own
// bytes follow unshifted: the caller puts the low 8 - `bitInByte` bits of the
// byte holding the marker into the last byte, when `bitInByte` is not 0, and
// feeds on from the next byte. The first `unpackedLength` bytes it unpacks
// are the small block's own. Empty bytes: bzip2 had no memory for it.
struct Bz2Resume {
  std::string bytes;
  std::size_t unpackedLength = 0;
};
[[nodiscard]] Bz2Resume Bz2ResumeAt(char level, uint32_t combinedCrc, unsigned bitInByte);
