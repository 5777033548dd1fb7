/*
 * Reads the headers of a PE image into a Layout and answers address questions from it. ParseLayout
 * comes first and must return an empty string: it checks sizes and offsets before the unchecked
 * readers use them, and a failure can leave the Layout half filled. The queries then translate
 * between memory addresses and file positions using the section list, which is in ascending
 * address order. Directory also needs the same image bytes that were parsed.
 */
#include "tools/executable/pe_layout.h"

#include <algorithm>

#include "tools/executable/little_endian.h"

namespace pe {

namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// The optional header's fields before its data directories.
constexpr std::size_t kPe32FixedSize = 96;
constexpr std::size_t kPe32PlusFixedSize = 112;
constexpr uint32_t kMaxSections = 96;  // the Windows loader's own limit
constexpr uint32_t kPageSize = 4096;

// Zero needs its own test, since 0 & (0 - 1) is 0 too, and AlignUp divides by the alignment.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  // 0x1201 aligned to 0x200 gives 0x1400. The sum is 64-bit, but a result of 4 GiB is cut to 0,
  // which callers near the limit must check for.
  return static_cast<uint32_t>((uint64_t{value} + alignment - 1) / alignment * alignment);
}

// Raw bytes beyond the virtual size are padding, and memory beyond the raw size has no bytes in
// the file, so the smaller counts. A virtual size of 0 means the raw size stands for both.
uint32_t Section::FileBackedSize() const { return virtualSize != 0 ? std::min(rawSize, virtualSize) : rawSize; }

DataDirectory Layout::Directory(std::span<const uint8_t> image, uint32_t index) const {
  if (index >= directoryCount) return {};
  return {ReadLe(image, directoryOffset + 8 * index, 4), ReadLe(image, directoryOffset + 8 * index + 4, 4)};
}

int Layout::SectionAt(uint32_t rva) const {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.MemorySize()) return static_cast<int>(i);
  }
  return -1;
}

// With a section at 0x1000, raw pointer 0x400 and 0x200 file-backed bytes, address 0x1010 gives
// 0x410, and an empty range at 0x1200 gives 0x600.
int64_t Layout::FileOffset(uint32_t rva, uint32_t size) const {
  int index = SectionAt(rva);
  // An empty range may sit at a section's very end (an empty resource last).
  for (std::size_t i = 0; index < 0 && size == 0 && i < sections.size(); ++i)
    if (rva >= sections[i].virtualAddress && rva - sections[i].virtualAddress == sections[i].FileBackedSize())
      index = static_cast<int>(i);
  if (index < 0) return -1;
  const Section& s = sections[static_cast<std::size_t>(index)];
  const uint32_t within = rva - s.virtualAddress;
  // Subtracting after the first test keeps the unsigned arithmetic from wrapping. A range reaching
  // into memory without file bytes gives -1.
  if (within > s.FileBackedSize() || size > s.FileBackedSize() - within) return -1;
  return int64_t{s.rawPointer} + within;
}

std::size_t Layout::EndOfSections() const {
  // Takes the maximum because file order need not follow address order; without raw data the
  // headers are the end.
  std::size_t end = sizeOfHeaders;
  for (const Section& s : sections)
    if (s.rawSize != 0) end = std::max<std::size_t>(end, std::size_t{s.rawPointer} + s.rawSize);
  return end;
}

std::string ParseLayout(std::span<const uint8_t> image, Layout& layout) {
  layout = {};
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return "not a PE image (no MZ header)";
  const uint32_t peOffset = ReadLe(image, 0x3C, 4);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header.
  if (peOffset > image.size() || image.size() - peOffset < 24) return "the PE header lies outside the file";
  if (ReadLe(image, peOffset, 4) != 0x00004550) return "not a PE image (no PE signature)";
  layout.coffOffset = peOffset + 4;
  const uint32_t sectionCount = ReadLe(image, layout.coffOffset + 2, 2);
  const uint32_t optionalSize = ReadLe(image, layout.coffOffset + 16, 2);
  layout.optionalOffset = layout.coffOffset + 20;
  if (image.size() - layout.optionalOffset < optionalSize) return "the optional header runs past the end of the file";
  if (optionalSize < 2) return "no optional header";
  const uint32_t magic = ReadLe(image, layout.optionalOffset, 2);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return "unknown optional header magic";
  layout.pe32Plus = magic == kPe32PlusMagic;
  const std::size_t fixedSize = layout.pe32Plus ? kPe32PlusFixedSize : kPe32FixedSize;
  if (optionalSize < fixedSize) return "the optional header is too short";
  layout.sectionAlignment = ReadLe(image, layout.optionalOffset + 32, 4);
  layout.fileAlignment = ReadLe(image, layout.optionalOffset + 36, 4);
  layout.sizeOfHeaders = ReadLe(image, layout.optionalOffset + 60, 4);
  // The count is the last fixed field, at 92 in PE32 and 108 in PE32+.
  layout.directoryCount = ReadLe(image, layout.optionalOffset + fixedSize - 4, 4);
  layout.directoryOffset = layout.optionalOffset + fixedSize;
  // A 224-byte PE32 header leaves (224 - 96) / 8 = 16 directories. Dividing avoids overflow from a
  // huge count.
  if (layout.directoryCount > (optionalSize - fixedSize) / 8) return "the data directories run past the optional header";
  if (!IsPowerOfTwo(layout.fileAlignment) || layout.fileAlignment < 512 || layout.fileAlignment > 65536)
    return "file alignment out of range";
  if (!IsPowerOfTwo(layout.sectionAlignment) || layout.sectionAlignment < kPageSize)
    return "section alignment below the page size is not supported";
  if (layout.sizeOfHeaders > image.size()) return "the headers run past the end of the file";

  if (sectionCount == 0 || sectionCount > kMaxSections) return "section count out of range";
  layout.sectionTableOffset = layout.optionalOffset + optionalSize;
  if ((image.size() - layout.sectionTableOffset) / kSectionHeaderSize < sectionCount)
    return "the section table runs past the end of the file";
  if (layout.sectionTableOffset + sectionCount * kSectionHeaderSize > layout.sizeOfHeaders)
    return "the section table runs past the headers";
  uint64_t lastEnd = 0;
  for (uint32_t k = 0; k < sectionCount; ++k) {
    Section s;
    s.headerOffset = layout.sectionTableOffset + k * kSectionHeaderSize;
    s.virtualSize = ReadLe(image, s.headerOffset + 8, 4);
    s.virtualAddress = ReadLe(image, s.headerOffset + 12, 4);
    s.rawSize = ReadLe(image, s.headerOffset + 16, 4);
    s.rawPointer = ReadLe(image, s.headerOffset + 20, 4);
    s.characteristics = ReadLe(image, s.headerOffset + 36, 4);
    // A section without raw data may carry any pointer, so it is not checked.
    if (s.rawSize != 0 && (s.rawPointer > image.size() || s.rawSize > image.size() - s.rawPointer))
      return "section " + std::to_string(k + 1) + " runs past the end of the file";
    if (s.rawSize != 0 && s.rawPointer < layout.sizeOfHeaders)
      return "section " + std::to_string(k + 1) + " overlaps the headers";
    // The loader wants sections in ascending, non-overlapping address order.
    if (s.virtualAddress < lastEnd) return "section " + std::to_string(k + 1) + " overlaps the one before";
    lastEnd = uint64_t{s.virtualAddress} + s.MemorySize();
    // Keeps address plus memory size within 32 bits, which later sums rely on.
    if (lastEnd > 0xFFFFFFFFu) return "section " + std::to_string(k + 1) + " ends beyond 4 GiB";
    layout.sections.push_back(s);
  }
  return {};
}

}  // namespace pe
