#include "Units/DownloaderThread/resume/resume_point.h"

#include "Units/DownloaderThread/unpack/block_streams.h"

ResumedStart ResumeStreamAt(const ResumePoint& point, char byteAtRangeStart) {
  const unsigned bitInByte = static_cast<unsigned>(point.streamBit % 8);
  Bz2Resume made = Bz2ResumeAt(point.level, point.combinedCrc, bitInByte);
  if (made.bytes.empty()) return {};
  ResumedStart start;
  start.bytes = std::move(made.bytes);
  const auto byte = static_cast<unsigned char>(byteAtRangeStart);
  if (bitInByte == 0) {
    start.bytes.push_back(static_cast<char>(byte));
  } else {
    // The byte's first bits are the end of the block before the point; the
    // small block's last bits take their place.
    auto& last = reinterpret_cast<unsigned char&>(start.bytes.back());
    last = static_cast<unsigned char>(last | (byte & (0xFF >> bitInByte)));
  }
  start.skip = made.unpackedLength;
  // The last byte of the made-up start is the object's byte at RangeStart().
  start.bitShift = point.RangeStart() * 8 - static_cast<int64_t>(start.bytes.size() - 1) * 8;
  return start;
}
