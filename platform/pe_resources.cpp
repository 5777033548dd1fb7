/*
 * Recognises PE images, loads one with its resources, reads and writes string-table blocks, and
 * computes an image's header checksum. Load keeps its own copy of the bytes and reports failure as
 * text, empty meaning success. ReadStringBlock and WriteStringBlock share one layout, a 16-bit
 * count and then that many UTF-16 units per slot; SplitStringBlock builds on the reader to make
 * one entry per non-empty string.
 */
#include "platform/pe_resources.h"

#include <algorithm>

#include "platform/pe_layout.h"

bool IsPeImage(std::span<const uint8_t> image) {
  // The 64-byte minimum covers the offset field at 0x3C and keeps size() - 4 below from wrapping.
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint32_t peOffset = pe::Read32(image, 0x3C);
  return peOffset <= image.size() - 4 && pe::Read32(image, peOffset) == 0x00004550;
}

std::string PeImage::Load(std::span<const uint8_t> image) {
  image_.clear();
  resources_.clear();
  pe::Layout layout;
  if (std::string why = pe::ParseLayout(image, layout); !why.empty()) return why;
  // Filled locally, so a tree that fails half way leaves the object empty, not holding part of its
  // resources.
  std::vector<PeResource> resources;
  if (std::string why = pe::ReadResourceTree(image, layout, resources); !why.empty()) return why;
  image_.assign(image.begin(), image.end());
  resources_ = std::move(resources);
  return {};
}

bool ReadStringBlock(std::span<const uint8_t> block, StringBlock& strings) {
  strings = {};
  std::size_t position = 0;
  for (std::u16string& text : strings) {
    // position never passes the block's end, so the unsigned subtraction can't wrap. On a cut
    // block the strings read so far stay in `strings`, and SplitStringBlock still turns them into
    // entries.
    if (block.size() - position < 2) return false;
    const uint32_t length = pe::Read16(block, position);
    position += 2;
    if ((block.size() - position) / 2 < length) return false;
    for (uint32_t u = 0; u < length; ++u) text.push_back(static_cast<char16_t>(pe::Read16(block, position + 2 * u)));
    position += 2 * length;
  }
  return true;
}

std::string WriteStringBlock(const StringBlock& strings) {
  std::string block;
  auto put16 = [&](uint32_t value) {
    block.push_back(static_cast<char>(value & 0xFF));
    block.push_back(static_cast<char>(value >> 8 & 0xFF));
  };
  for (const std::u16string& text : strings) {
    put16(static_cast<uint32_t>(std::min<std::size_t>(text.size(), 0xFFFF)));
    for (std::size_t u = 0; u < text.size() && u < 0xFFFF; ++u) put16(text[u]);
  }
  return block;
}

bool SplitStringBlock(uint32_t blockId, std::span<const uint8_t> block, std::vector<ResourceEntry>& entries) {
  StringBlock strings;
  const bool whole = ReadStringBlock(block, strings);
  for (std::size_t k = 0; k < strings.size(); ++k) {
    if (strings[k].empty()) continue;
    std::string bytes;
    for (char16_t unit : strings[k]) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    // Slot 3 of block 7 gets id (7 - 1) * 16 + 3 = 99.
    entries.push_back({RT_STRING, false, static_cast<int32_t>((blockId - 1) * 16 + k), {}, std::move(bytes)});
  }
  return whole;
}

uint32_t PeChecksum(std::span<const uint8_t> image, std::size_t checksumOffset) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    // The checksum's own four bytes are left out of the sum; i is even, so checksumOffset must be
    // too.
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    // Folds the carry back into the low 16 bits: 0xFFFF + 2 = 0x10001 becomes 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}
