#include "Units/DownloaderThread/resume/block_ends.h"

#include <algorithm>

#include "Units/DownloaderThread/unpack/block_scanner.h"
#include "Units/DownloaderThread/unpack/block_streams.h"

namespace {

constexpr uint64_t kMarkerMask = (uint64_t{1} << kBz2MarkerBits) - 1;
// The header's bits; the first block's marker follows them at once.
constexpr uint64_t kHeaderBits = 32;
// A marker and the CRC after it.
constexpr uint64_t kMarkerAndCrcBits = kBz2MarkerBits + 32;

}  // namespace

void TBlockEnds::Start(int64_t bitShift, int64_t unpackedShift) {
  *this = TBlockEnds();
  bitShift_ = bitShift;
  unpackedShift_ = unpackedShift;
}

void TBlockEnds::Scan(const char* data, std::size_t size) {
  scanned_ += static_cast<int64_t>(size);
  for (std::size_t i = 0; i < size && !failed_; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    window_ = window_ << 8 | byte;
    bits_ += 8;
    if (headerBytes_ < 4) {
      static constexpr char kMagic[] = "BZh";
      if (headerBytes_ < 3 ? byte != static_cast<unsigned char>(kMagic[headerBytes_]) : byte < '1' || byte > '9')
        failed_ = true;
      if (headerBytes_ == 3) level_ = static_cast<char>(byte);
      ++headerBytes_;
      continue;
    }
    // The CRC after a marker, in the byte that completes it.
    const auto crcAfter = [&](uint64_t marker) -> std::optional<uint32_t> {
      if (bits_ < marker + kMarkerAndCrcBits || bits_ >= marker + kMarkerAndCrcBits + 8) return std::nullopt;
      return static_cast<uint32_t>(window_ >> (bits_ - marker - kMarkerAndCrcBits));
    };
    if (!blockCrc_) blockCrc_ = crcAfter(blockBit_);
    for (auto m = markers_.rbegin(); m != markers_.rend() && !m->crc; ++m)
      if (!m->end) m->crc = crcAfter(m->bit);
    const unsigned shifts = kBz2MarkerShifts.byByte[window_ >> 8 & 0xFF];
    if (shifts == 0 || bits_ < kHeaderBits + kBz2MarkerBits + 8) continue;
    for (int shift = 7; shift >= 0; --shift) {
      if (!(shifts >> shift & 1)) continue;
      const uint64_t candidate = window_ >> shift & kMarkerMask;
      if (candidate != kBz2BlockMagic && candidate != kBz2EndMagic) continue;
      // The first block's marker starts the stream's blocks; it ends none.
      const uint64_t at = bits_ - static_cast<uint64_t>(shift) - kBz2MarkerBits;
      if (at > kHeaderBits) markers_.push_back({at, candidate == kBz2EndMagic, std::nullopt});
    }
  }
}

int64_t TBlockEnds::FeedLimit() const {
  if (failed_) return scanned_;
  const int64_t scanned = scanned_;
  // A marker not yet found starts at least 47 bits before the end of what
  // was scanned: the five bytes from there on may hold its first bit.
  int64_t limit = std::max<int64_t>(0, scanned - 5);
  if (!markers_.empty()) limit = std::min(limit, BytesBefore(markers_.front().bit));
  return std::max(limit, std::min(releasedTo_, scanned));
}

bool TBlockEnds::Taken(int64_t fed, int64_t unpacked) {
  bool ended = false;
  while (!failed_ && !markers_.empty() && BytesBefore(markers_.front().bit) <= fed) {
    const Marker marker = markers_.front();
    markers_.pop_front();
    if (marker.end) releasedTo_ = std::max(releasedTo_, BytesBefore(marker.bit + kMarkerAndCrcBits));
    // Given past it, or with another marker in the same byte: whether it
    // ended a block cannot be told, nor the CRCs after it.
    const bool sameByte = !markers_.empty() && BytesBefore(markers_.front().bit) == fed;
    if (BytesBefore(marker.bit) < fed || sameByte) lost_ = true;
    // No output since the last block's end: a marker inside a block's data.
    if (lost_ || unpacked <= blockOutput_) continue;
    if (!blockCrc_) {
      lost_ = true;  // cannot be: a block holds at least its CRC
      continue;
    }
    combined_ = CombineBlockCrc(combined_, *blockCrc_);
    blockBit_ = marker.bit;
    blockOutput_ = unpacked;
    blockCrc_ = marker.crc;  // or, when not yet scanned, as Scan reaches it
    point_ = ResumePoint{static_cast<uint64_t>(static_cast<int64_t>(marker.bit) + bitShift_), combined_, level_,
                         unpacked + unpackedShift_};
    ended = true;
  }
  return ended;
}
