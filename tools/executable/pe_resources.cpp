/*
 * Recognizes and loads PE images, and computes two stored forms: string table blocks and the image
 * checksum. Loading parses the headers into a layout, then reads the resource tree through it. The
 * image and its resources are kept only when both steps succeed; after a refusal the object is
 * empty.
 */
#include "tools/executable/pe_resources.h"

#include <algorithm>

#include "tools/executable/little_endian.h"
#include "tools/executable/pe_layout.h"

bool IsPeImage(std::span<const uint8_t> image) {
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint32_t peOffset = ReadLe(image, 0x3C, 4);
  // The size is at least 64 here, so the subtraction cannot wrap.
  return peOffset <= image.size() - 4 && ReadLe(image, peOffset, 4) == 0x00004550;
}

std::string PeImage::Load(std::span<const uint8_t> image) {
  image_.clear();
  resources_.clear();
  pe::Layout layout;
  if (std::string why = pe::ParseLayout(image, layout); !why.empty()) return why;
  std::vector<PeResource> resources;
  if (std::string why = pe::ReadResourceTree(image, layout, resources); !why.empty()) return why;
  image_.assign(image.begin(), image.end());
  resources_ = std::move(resources);
  return {};
}

std::string WriteStringBlock(const StringBlock& strings) {
  std::string block;
  for (const std::u16string& text : strings) {
    AppendLe(block, std::min<std::size_t>(text.size(), 0xFFFF), 2);
    for (std::size_t u = 0; u < text.size() && u < 0xFFFF; ++u) AppendLe(block, text[u], 2);
  }
  return block;
}

uint32_t PeChecksum(std::span<const uint8_t> image, std::size_t checksumOffset) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    // An odd last byte counts as a word with a zero high byte.
    sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    // Folds the carry back in: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, which the next fold turns
    // into 1.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}
