#include "Units/DownloaderThread/unpack/block_scanner.h"

namespace {

constexpr uint64_t kMarkerMask = (uint64_t{1} << kBz2MarkerBits) - 1;
constexpr uint64_t kHeaderBits = 32;
// A block holds at least its magic number and its CRC.
constexpr uint64_t kLeastBlockBits = kBz2MarkerBits + 32;

}  // namespace

void TBz2BlockFinder::Feed(const char* data, std::size_t size, std::vector<Bz2BlockBits>& blocks) {
  std::size_t i = 0;
  for (; i < size && header_.size() < 4; ++i) {
    header_.push_back(data[i]);
    if (header_.size() == 4)
      failed_ = header_[0] != 'B' || header_[1] != 'Z' || header_[2] != 'h' || header_[3] < '1' || header_[3] > '9';
  }
  if (failed_ || ended_ || i == size) return;
  // Held at once: a cut reads the bytes of the marker that ends it.
  if (!endSeen_) pending_.append(data + i, size - i);
  for (; i < size && !ended_ && !failed_; ++i) Scan(static_cast<unsigned char>(data[i]), blocks);
  // What follows the stream's end is not its own.
  if (endSeen_ && !pending_.empty()) {
    pending_.clear();
    pending_.shrink_to_fit();
  }
}

void TBz2BlockFinder::Scan(unsigned char byte, std::vector<Bz2BlockBits>& blocks) {
  window_ = window_ << 8 | byte;
  bits_ += 8;
  if (endSeen_) {
    // The combined CRC follows the end marker.
    const uint64_t crcEnd = endBit_ - kHeaderBits;
    if (bits_ >= crcEnd) {
      storedCrc_ = static_cast<uint32_t>(window_ >> (bits_ - crcEnd));
      ended_ = true;
    }
    return;
  }
  if (!inBlock_) {
    // The header is followed at once by a marker.
    if (bits_ < kBz2MarkerBits) return;
    const uint64_t first = window_ >> (bits_ - kBz2MarkerBits) & kMarkerMask;
    if (first != kBz2BlockMagic && first != kBz2EndMagic) {
      failed_ = true;
      return;
    }
    Marker(0, first == kBz2EndMagic, blocks);
    return;
  }
  // A marker ending in this byte, the earliest first. Most bytes are ruled
  // out by the byte before them alone.
  const unsigned shifts = kBz2MarkerShifts.byByte[window_ >> 8 & 0xFF];
  if (shifts == 0) return;
  for (int shift = 7; shift >= 0; --shift) {
    if (!(shifts >> shift & 1)) continue;
    const uint64_t candidate = window_ >> shift & kMarkerMask;
    if (candidate != kBz2BlockMagic && candidate != kBz2EndMagic) continue;
    const uint64_t at = bits_ - static_cast<uint64_t>(shift) - kBz2MarkerBits;
    if (at < blockStart_ + kLeastBlockBits) continue;
    Marker(at, candidate == kBz2EndMagic, blocks);
    if (endSeen_) return;  // its CRC comes with the next bytes
  }
}

uint64_t TBz2BlockFinder::OpenBit() const { return kHeaderBits + (endSeen_ ? endAt_ : blockStart_); }

void TBz2BlockFinder::Marker(uint64_t at, bool endOfStream, std::vector<Bz2BlockBits>& blocks) {
  if (inBlock_) blocks.push_back(Cut(blockStart_, at));
  if (endOfStream) {
    endSeen_ = true;
    endAt_ = at;
    inBlock_ = false;
    endBit_ = kHeaderBits + at + kBz2MarkerBits + 32;
    return;
  }
  inBlock_ = true;
  blockStart_ = at;
  const uint64_t drop = at / 8 * 8 - held_;
  pending_.erase(0, static_cast<std::size_t>(drop / 8));
  held_ += drop;
}

Bz2BlockBits TBz2BlockFinder::Cut(uint64_t from, uint64_t to) const {
  Bz2BlockBits block;
  block.bitLength = to - from;
  const std::size_t first = static_cast<std::size_t>((from - held_) / 8);
  const unsigned shift = static_cast<unsigned>((from - held_) % 8);
  const std::size_t length = static_cast<std::size_t>((block.bitLength + 7) / 8);
  block.bytes.resize(length);
  const auto* in = reinterpret_cast<const unsigned char*>(pending_.data()) + first;
  for (std::size_t i = 0; i < length; ++i) {
    // The held bytes reach past `to` by a whole marker, so in[i + 1] exists.
    const unsigned value = shift == 0 ? in[i] : (in[i] << shift | in[i + 1] >> (8 - shift)) & 0xFF;
    block.bytes[i] = static_cast<char>(value);
  }
  if (const unsigned rest = static_cast<unsigned>(block.bitLength % 8); rest > 0)
    block.bytes.back() = static_cast<char>(static_cast<unsigned char>(block.bytes.back()) & (0xFF00 >> rest));
  for (std::size_t i = 6; i < 10; ++i)
    block.crc = block.crc << 8 | static_cast<unsigned char>(block.bytes[i]);
  block.startBit = kHeaderBits + from;
  return block;
}
