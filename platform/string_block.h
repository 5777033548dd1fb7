// The string table's blocks as a PE image stores them: block b (1 to 4096)
// holds the 16 strings with ids 16 * (b - 1) to 16 * (b - 1) + 15, each a
// 16-bit length and that many UTF-16LE units. A Windows launcher reads its
// strings from them (resources_win32.cpp); Skinwright also writes them
// (tools/executable). Inline, so that only the programs that read blocks
// carry the reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/resources.h"

inline constexpr int32_t kMaxStringId = 65535;
using StringBlock = std::array<std::u16string, 16>;

// Reads a block; false when a string runs past the block's end (the strings
// before it are kept).
[[nodiscard]] inline bool ReadStringBlock(std::span<const uint8_t> block, StringBlock& strings) {
  const auto unitAt = [&](std::size_t at) { return static_cast<uint32_t>(block[at] | block[at + 1] << 8); };
  strings = {};
  std::size_t position = 0;
  for (std::u16string& text : strings) {
    if (block.size() - position < 2) return false;
    const uint32_t length = unitAt(position);
    position += 2;
    if ((block.size() - position) / 2 < length) return false;
    for (uint32_t u = 0; u < length; ++u) text.push_back(static_cast<char16_t>(unitAt(position + 2 * u)));
    position += 2 * length;
  }
  return true;
}

// Adds the block's non-empty strings to `entries` as RT_STRING entries, one
// per string id. False when the block is truncated (the strings that fit are
// added).
[[nodiscard]] inline bool SplitStringBlock(uint32_t blockId, std::span<const uint8_t> block,
                                          std::vector<ResourceEntry>& entries) {
  StringBlock strings;
  const bool whole = ReadStringBlock(block, strings);
  for (std::size_t k = 0; k < strings.size(); ++k) {
    if (strings[k].empty()) continue;
    std::string bytes;
    for (char16_t unit : strings[k]) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    entries.push_back({RT_STRING, false, static_cast<int32_t>((blockId - 1) * 16 + k), {}, std::move(bytes)});
  }
  return whole;
}
