// Bytes for the patch tests: mostly a few letters, one byte in seven random,
// so that zstd finds matches and still has something to encode.
#pragma once

#include <random>
#include <string>

inline std::string Noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 4);
  return bytes;
}
