// bzip2 test data: streams of many blocks, and blocks that carry a marker's
// bits inside their data.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Text that packs well, with enough variety that the blocks' magic numbers
// land at every bit offset.
inline std::string Bz2SampleText(std::size_t size, uint32_t seed) {
  std::string text;
  uint32_t x = seed;
  while (text.size() < size) {
    x = x * 1103515245 + 12345;
    text += "word" + std::to_string(x >> 20) + (x & 0x100 ? " " : "\n");
  }
  text.resize(size);
  return text;
}

// bzip2 at the given block size (100 kB blocks by default, so that a little
// data makes many blocks).
inline std::string Bz2Pack(const std::string& input, int blockSize = 1) {
  std::string packed(input.size() + input.size() / 100 + 600, '\0');
  unsigned int length = static_cast<unsigned int>(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &length, const_cast<char*>(input.data()),
                                     static_cast<unsigned int>(input.size()), blockSize, 0, 0),
            BZ_OK);
  packed.resize(length);
  return packed;
}

// Bytes drawn from `alphabet`, never the same twice in a row: runs would
// bring their lengths into the block as further byte values.
inline std::string Bz2Drawn(const std::string& alphabet, std::size_t size, uint32_t seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245 + 12345;
    std::size_t pick = (seed >> 16) % alphabet.size();
    if (i > 0 && alphabet[pick] == text[i - 1]) pick = (pick + 1) % alphabet.size();
    text[i] = alphabet[pick];
  }
  return text;
}

// A block whose bytes are exactly these has, in its table of the byte values
// it uses, bits that read as a block's magic number (or as the stream's end
// marker).
inline const std::string kBz2BlockMagicAlphabet = "!#$'*-.1367;<?\x70\x90\xF0";
inline const std::string kBz2EndMagicAlphabet = "157:;<QSX[\x60\x70\x90\xA0\xB0\xE0";
