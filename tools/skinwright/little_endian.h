// Little-endian numbers and UTF-16LE text in the byte strings of the files
// Skinwright writes: icon files, skin packs and Windows resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The `width`-byte number at `at`; the caller has checked the bytes are there.
inline uint32_t ReadLe(const std::string& bytes, std::size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

inline void WriteLe(std::string& bytes, std::size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

inline void AppendLe(std::string& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The units as stored, without a terminator.
inline std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) AppendLe(bytes, unit, 2);
  return bytes;
}
