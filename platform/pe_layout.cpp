/*
 * Reads the headers of a PE image into a Layout and answers questions about it from there.
 * ParseLayout must succeed first: it checks that headers, directories and section data lie inside
 * the file, and the other methods rely on that without checking again. They then translate memory
 * addresses into sections and file offsets. All of them need the same image that was parsed.
 */
#include "platform/pe_layout.h"

#include <algorithm>

namespace pe {

namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// The optional header's fields before its data directories.
constexpr std::size_t kPe32FixedSize = 96;
constexpr std::size_t kPe32PlusFixedSize = 112;
constexpr uint32_t kMaxSections = 96;  // the Windows loader's own limit
constexpr uint32_t kPageSize = 4096;

// Subtracting one flips the lowest set bit and those below it, so 4096 & 4095 is 0 while 4097 &
// 4096 is not. Zero would pass that test and is excluded first.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// Little-endian: the bytes 34 12 read as 0x1234. The bounds are not checked here, so the caller
// must know that both bytes exist.
uint32_t Read16(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint32_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t Read32(std::span<const uint8_t> bytes, std::size_t offset) {
  return Read16(bytes, offset) | Read16(bytes, offset + 2) << 16;
}

void Write16(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Write32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
  Write16(bytes, offset, value & 0xFFFF);
  Write16(bytes, offset + 2, value >> 16);
}

// The sum is taken in 64 bits so that it cannot wrap: with alignment 512, 513 gives 1024 and 1024
// stays. The alignment must not be zero and the result must fit in 32 bits.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return static_cast<uint32_t>((uint64_t{value} + alignment - 1) / alignment * alignment);
}

// Raw data is padded to the file alignment: 0x200 raw bytes with a virtual size of 0x1A0 count as
// 0x1A0. A virtual size of zero means the raw size holds.
uint32_t Section::FileBackedSize() const { return virtualSize != 0 ? std::min(rawSize, virtualSize) : rawSize; }

// Each entry is an address and a size of four bytes each, so index 2 is read at offsets 16 and 20.
// An index past the count gives an empty entry.
DataDirectory Layout::Directory(std::span<const uint8_t> image, uint32_t index) const {
  if (index >= directoryCount) return {};
  return {Read32(image, directoryOffset + 8 * index), Read32(image, directoryOffset + 8 * index + 4)};
}

int Layout::SectionAt(uint32_t rva) const {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.MemorySize()) return static_cast<int>(i);
  }
  return -1;
}

// Gives the offset only if the whole range has bytes in the file, otherwise -1. With a section at
// 0x1000, both sizes 0x200 and raw data at 0x400, address 0x1100 and size 0x100 give 0x500; size
// 0x101 gives -1.
int64_t Layout::FileOffset(uint32_t rva, uint32_t size) const {
  int index = SectionAt(rva);
  // An empty range may sit at a section's very end (an empty resource last).
  for (std::size_t i = 0; index < 0 && size == 0 && i < sections.size(); ++i)
    if (rva >= sections[i].virtualAddress && rva - sections[i].virtualAddress == sections[i].FileBackedSize())
      index = static_cast<int>(i);
  if (index < 0) return -1;
  const Section& s = sections[static_cast<std::size_t>(index)];
  const uint32_t within = rva - s.virtualAddress;
  // Testing within first keeps the unsigned subtraction from wrapping.
  if (within > s.FileBackedSize() || size > s.FileBackedSize() - within) return -1;
  return int64_t{s.rawPointer} + within;
}

// Data appended to the image starts here. Sections need not lie in file order, so the largest end
// is taken; those without raw data do not count.
std::size_t Layout::EndOfSections() const {
  std::size_t end = sizeOfHeaders;
  for (const Section& s : sections)
    if (s.rawSize != 0) end = std::max<std::size_t>(end, std::size_t{s.rawPointer} + s.rawSize);
  return end;
}

// Returns an empty string on success and the reason otherwise. After a failure the layout may be
// partly filled and must not be used.
std::string ParseLayout(std::span<const uint8_t> image, Layout& layout) {
  layout = {};
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return "not a PE image (no MZ header)";
  const uint32_t peOffset = Read32(image, 0x3C);
  // The offset is compared before it is subtracted, so a huge value cannot wrap. The 24 bytes are
  // the signature and the 20-byte COFF header.
  if (peOffset > image.size() || image.size() - peOffset < 24) return "the PE header lies outside the file";
  if (Read32(image, peOffset) != 0x00004550) return "not a PE image (no PE signature)";
  layout.coffOffset = peOffset + 4;
  const uint32_t sectionCount = Read16(image, layout.coffOffset + 2);
  const uint32_t optionalSize = Read16(image, layout.coffOffset + 16);
  layout.optionalOffset = layout.coffOffset + 20;
  if (image.size() - layout.optionalOffset < optionalSize) return "the optional header runs past the end of the file";
  if (optionalSize < 2) return "no optional header";
  const uint32_t magic = Read16(image, layout.optionalOffset);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return "unknown optional header magic";
  layout.pe32Plus = magic == kPe32PlusMagic;
  const std::size_t fixedSize = layout.pe32Plus ? kPe32PlusFixedSize : kPe32FixedSize;
  // This has to precede the reads below, which reach up to fixedSize, and the subtraction in the
  // directory check.
  if (optionalSize < fixedSize) return "the optional header is too short";
  layout.sectionAlignment = Read32(image, layout.optionalOffset + 32);
  layout.fileAlignment = Read32(image, layout.optionalOffset + 36);
  layout.sizeOfHeaders = Read32(image, layout.optionalOffset + 60);
  // The count is the last field of the fixed part, at 92 for PE32 and 108 for PE32+.
  layout.directoryCount = Read32(image, layout.optionalOffset + fixedSize - 4);
  layout.directoryOffset = layout.optionalOffset + fixedSize;
  // Dividing the room avoids overflow from a huge count: a PE32 header of 224 bytes has room for
  // (224 - 96) / 8 = 16 entries.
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
    s.virtualSize = Read32(image, s.headerOffset + 8);
    s.virtualAddress = Read32(image, s.headerOffset + 12);
    s.rawSize = Read32(image, s.headerOffset + 16);
    s.rawPointer = Read32(image, s.headerOffset + 20);
    s.characteristics = Read32(image, s.headerOffset + 36);
    // Sections without raw data skip the file checks, since their pointer has no meaning.
    if (s.rawSize != 0 && (s.rawPointer > image.size() || s.rawSize > image.size() - s.rawPointer))
      return "section " + std::to_string(k + 1) + " runs past the end of the file";
    if (s.rawSize != 0 && s.rawPointer < layout.sizeOfHeaders)
      return "section " + std::to_string(k + 1) + " overlaps the headers";
    // The loader wants sections in ascending, non-overlapping address order.
    if (s.virtualAddress < lastEnd) return "section " + std::to_string(k + 1) + " overlaps the one before";
    // Added in 64 bits, so a section that passes 4 GiB is caught below and does not wrap to a
    // small end.
    lastEnd = uint64_t{s.virtualAddress} + s.MemorySize();
    if (lastEnd > 0xFFFFFFFFu) return "section " + std::to_string(k + 1) + " ends beyond 4 GiB";
    layout.sections.push_back(s);
  }
  return {};
}

}  // namespace pe
