#include "Units/DownloaderThread/unpack/block_scanner.h"

#include <bzlib.h>

#include <array>

namespace {

constexpr uint64_t kMarkerBits = 48;
constexpr uint64_t kMarkerMask = (uint64_t{1} << kMarkerBits) - 1;
constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr uint64_t kHeaderBits = 32;
// A block holds at least its magic number and its CRC.
constexpr uint64_t kLeastBlockBits = kMarkerBits + 32;

// For each value of the byte before the current one, the shifts at which a
// marker ending in the current byte would hold that value there.
struct MarkerShifts {
  unsigned char byByte[256] = {};
  constexpr MarkerShifts() {
    for (const uint64_t magic : {kBlockMagic, kEndMagic})
      for (unsigned shift = 0; shift < 8; ++shift) byByte[magic >> (8 - shift) & 0xFF] |= 1u << shift;
  }
};
constexpr MarkerShifts kMarkerShifts;

// Bits written most significant first, as bzip2 packs them.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  void Put(uint64_t value, unsigned count) {
    while (count > 0) {
      const unsigned room = 8 - used_;
      const unsigned take = count < room ? count : room;
      const unsigned bits = static_cast<unsigned>(value >> (count - take)) & ((1u << take) - 1);
      if (used_ == 0) out_.push_back(0);
      out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | bits << (room - take));
      used_ = (used_ + take) % 8;
      count -= take;
    }
  }
  void PutBits(const std::string& bytes, uint64_t bitLength) {
    const uint64_t whole = bitLength / 8;
    if (used_ == 0) {
      out_.append(bytes, 0, static_cast<std::size_t>(whole));
    } else {
      for (uint64_t i = 0; i < whole; ++i) Put(static_cast<unsigned char>(bytes[i]), 8);
    }
    const unsigned rest = static_cast<unsigned>(bitLength % 8);
    if (rest > 0) Put(static_cast<unsigned char>(bytes[whole]) >> (8 - rest), rest);
  }

 private:
  std::string& out_;
  unsigned used_ = 0;  // bits used of the last byte; 0 when it is full
};

// The CRC bzip2 keeps of a block's unpacked bytes.
uint32_t BlockCrc(const std::string& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<uint32_t>(static_cast<unsigned char>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
  }
  return ~crc;
}

// Sets the last four bytes of `data` so that its CRC is `target`. The CRC
// is affine in the data's bits, so the 32 bits are solved for over GF(2).
bool ForgeCrc(std::string& data, uint32_t target) {
  const std::size_t at = data.size() - 4;
  for (std::size_t i = at; i < data.size(); ++i) data[i] = 0;
  const uint32_t base = BlockCrc(data);
  std::array<uint32_t, 32> pivot{}, uses{};  // by leading bit: a sum of columns, and which
  for (unsigned i = 0; i < 32; ++i) {
    std::string flipped = data;
    flipped[at + i / 8] = static_cast<char>(0x80 >> (i % 8));
    uint32_t value = BlockCrc(flipped) ^ base, which = uint32_t{1} << i;
    for (int bit = 31; bit >= 0 && value != 0; --bit) {
      if (!(value >> bit & 1)) continue;
      if (pivot[bit] == 0) {
        pivot[bit] = value;
        uses[bit] = which;
        break;
      }
      value ^= pivot[bit];
      which ^= uses[bit];
    }
  }
  uint32_t wanted = target ^ base, bits = 0;
  for (int bit = 31; bit >= 0; --bit) {
    if (!(wanted >> bit & 1)) continue;
    if (pivot[bit] == 0) return false;
    wanted ^= pivot[bit];
    bits ^= uses[bit];
  }
  for (unsigned i = 0; i < 32; ++i)
    if (bits >> i & 1) data[at + i / 8] = static_cast<char>(static_cast<unsigned char>(data[at + i / 8]) | 0x80 >> (i % 8));
  return BlockCrc(data) == target;
}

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
    if (bits_ < kMarkerBits) return;
    const uint64_t first = window_ >> (bits_ - kMarkerBits) & kMarkerMask;
    if (first != kBlockMagic && first != kEndMagic) {
      failed_ = true;
      return;
    }
    Marker(0, first == kEndMagic, blocks);
    return;
  }
  // A marker ending in this byte, the earliest first. Most bytes are ruled
  // out by the byte before them alone.
  const unsigned shifts = kMarkerShifts.byByte[window_ >> 8 & 0xFF];
  if (shifts == 0) return;
  for (int shift = 7; shift >= 0; --shift) {
    if (!(shifts >> shift & 1)) continue;
    const uint64_t candidate = window_ >> shift & kMarkerMask;
    if (candidate != kBlockMagic && candidate != kEndMagic) continue;
    const uint64_t at = bits_ - static_cast<uint64_t>(shift) - kMarkerBits;
    if (at < blockStart_ + kLeastBlockBits) continue;
    Marker(at, candidate == kEndMagic, blocks);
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
    endBit_ = kHeaderBits + at + kMarkerBits + 32;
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

std::string Bz2StreamOf(char level, const std::vector<const Bz2BlockBits*>& blocks, uint32_t crc) {
  std::string out = {'B', 'Z', 'h', level};
  uint64_t total = 0;
  for (const Bz2BlockBits* block : blocks) total += block->bitLength;
  out.reserve(static_cast<std::size_t>(4 + total / 8 + 12));
  BitWriter writer(out);
  for (const Bz2BlockBits* block : blocks) writer.PutBits(block->bytes, block->bitLength);
  writer.Put(kEndMagic, kMarkerBits);
  writer.Put(crc, 32);
  return out;
}

Bz2Resume Bz2ResumeAt(char level, uint32_t combinedCrc, unsigned bitInByte) {
  // The small block's length in bits depends on its bytes: a few fillers of
  // different lengths and letters reach every position within a byte.
  for (std::size_t attempt = 0; attempt < 1024; ++attempt) {
    std::string data(attempt % 32 + 4, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + attempt / 32) % 26);
    if (!ForgeCrc(data, combinedCrc)) continue;
    std::string packed(data.size() + 700, '\0');
    unsigned int room = static_cast<unsigned int>(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &room, data.data(), static_cast<unsigned int>(data.size()), 1, 0,
                                 0) != BZ_OK)
      return {};
    TBz2BlockFinder finder;
    std::vector<Bz2BlockBits> blocks;
    finder.Feed(packed.data(), room, blocks);
    if (blocks.size() != 1 || blocks[0].crc != combinedCrc || blocks[0].bitLength % 8 != bitInByte) continue;
    Bz2Resume resume;
    resume.bytes = {'B', 'Z', 'h', level};
    BitWriter(resume.bytes).PutBits(blocks[0].bytes, blocks[0].bitLength);
    resume.unpackedLength = data.size();
    return resume;
  }
  return {};
}
