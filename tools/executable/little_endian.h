// Little-endian numbers and UTF-16LE text in the bytes of executables and of
// what is stamped into them: PE headers and resource trees, resource
// bundles, icon files, skin packs and version information. The readers do
// not check bounds: the caller has checked the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The `width`-byte number (at most 4 bytes) at `at`.
inline uint32_t ReadLe(std::span<const uint8_t> bytes, std::size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

inline uint32_t ReadLe(std::string_view bytes, std::size_t at, int width) {
  return ReadLe({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, at, width);
}

inline void WriteLe(std::span<uint8_t> bytes, std::size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i) & 0xFF);
}

inline void WriteLe(std::string& bytes, std::size_t at, uint32_t value, int width) {
  WriteLe({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}, at, value, width);
}

// Up to 8 bytes: a bundle's offsets and sizes are 64-bit.
inline void AppendLe(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The units as stored, without a terminator.
inline std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) AppendLe(bytes, unit, 2);
  return bytes;
}
