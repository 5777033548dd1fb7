#include "Units/DownloaderThread/unpack/block_streams.h"

#include <bzlib.h>

#include <array>

namespace {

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
[[nodiscard]] bool ForgeCrc(std::string& data, uint32_t target) {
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

std::string Bz2StreamOf(char level, const std::vector<const Bz2BlockBits*>& blocks, uint32_t crc) {
  std::string out = {'B', 'Z', 'h', level};
  uint64_t total = 0;
  for (const Bz2BlockBits* block : blocks) total += block->bitLength;
  out.reserve(static_cast<std::size_t>(4 + total / 8 + 12));
  BitWriter writer(out);
  for (const Bz2BlockBits* block : blocks) writer.PutBits(block->bytes, block->bitLength);
  writer.Put(kBz2EndMagic, kBz2MarkerBits);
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
