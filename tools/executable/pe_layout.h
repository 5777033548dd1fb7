// The parts of a PE image that resource stamping reads and changes: the COFF
// header, the optional header's sizes and data directories, the section
// table, and the resource tree. Internal to pe_resources; every field is
// checked against the image when parsed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/executable/pe_resources.h"

namespace pe {

inline constexpr uint32_t kResourceDirectory = 2;
inline constexpr uint32_t kCertificateDirectory = 4;
inline constexpr std::size_t kSectionHeaderSize = 40;

struct Section {
  std::size_t headerOffset = 0;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
  uint32_t characteristics = 0;
  // The bytes of the section the file holds: its raw data, cut to its
  // virtual size when that is smaller.
  uint32_t FileBackedSize() const;
  // The section's extent in memory.
  uint32_t MemorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
};

struct DataDirectory {
  uint32_t address = 0;
  uint32_t size = 0;
};

struct Layout {
  std::size_t coffOffset = 0;      // the COFF header, after "PE\0\0"
  std::size_t optionalOffset = 0;  // the optional header
  bool pe32Plus = false;
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  std::size_t directoryOffset = 0;  // the first data directory
  uint32_t directoryCount = 0;
  std::size_t sectionTableOffset = 0;
  std::vector<Section> sections;

  std::size_t SizeOfInitializedDataOffset() const { return optionalOffset + 8; }
  std::size_t SizeOfImageOffset() const { return optionalOffset + 56; }
  std::size_t CheckSumOffset() const { return optionalOffset + 64; }
  std::size_t PointerToSymbolTableOffset() const { return coffOffset + 8; }
  std::size_t NumberOfSectionsOffset() const { return coffOffset + 2; }

  DataDirectory Directory(std::span<const uint8_t> image, uint32_t index) const;
  // The file offset of `size` bytes at `rva`, when one section's file-backed
  // bytes hold them all (an empty range may end a section); -1 otherwise.
  int64_t FileOffset(uint32_t rva, uint32_t size) const;
  // The section holding `rva`, or -1.
  int SectionAt(uint32_t rva) const;
  // The end of the last section's raw data in the file.
  std::size_t EndOfSections() const;
};

// Parses and checks the headers. Returns an empty string or why the image is
// refused.
[[nodiscard]] std::string ParseLayout(std::span<const uint8_t> image, Layout& layout);

uint32_t AlignUp(uint32_t value, uint32_t alignment);

// Reads the resource tree the image's resource directory points to; an image
// without one has no resources.
[[nodiscard]] std::string ReadResourceTree(std::span<const uint8_t> image, const Layout& layout,
                                         std::vector<PeResource>& resources);

// Builds the contents of a resource section that will be placed at `rva`:
// the directory tables, the data entries, the names and the data. Returns an
// empty string or why the resources cannot be stored.
[[nodiscard]] std::string BuildResourceSection(const std::vector<PeResource>& resources, uint32_t rva,
                                             std::string& section);

}  // namespace pe
