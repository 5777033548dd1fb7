// A minimal PE image built in the test: a DOS header, the PE headers (PE32
// or PE32+), a ".text" section, optionally a resource section holding given
// bytes and a ".reloc" section after it, and optionally bytes after the last
// section. Section alignment 0x1000, file alignment 0x200.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace minimal_pe {

// The PE signature follows the 64-byte DOS header directly, which puts the COFF header at 0x44 and
// the optional header at 0x58.
inline constexpr uint32_t kPeOffset = 0x40;
inline constexpr uint32_t kCoffOffset = kPeOffset + 4;
inline constexpr uint32_t kOptionalOffset = kCoffOffset + 20;
inline constexpr uint32_t kTextRva = 0x1000;
inline constexpr uint32_t kResourceRva = 0x2000;
inline constexpr uint32_t kFileAlignment = 0x200;

// Writes the low bytes of the value in little-endian order, growing the image with zeros if
// needed: 0x40 in 4 bytes becomes 40 00 00 00.
inline void Put(std::string& image, std::size_t offset, uint64_t value, int bytes) {
  if (image.size() < offset + static_cast<std::size_t>(bytes)) image.resize(offset + static_cast<std::size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) image[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The inverse of Put for up to 4 bytes. The range must lie inside the image, since nothing here
// checks it.
inline uint32_t Get(const std::string& image, std::size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(image[offset + static_cast<std::size_t>(i)]);
  return value;
}

// Rounds up: 0x180 becomes 0x200 for an alignment of 0x200, while 0x200 and 0 stay as they are.
inline uint32_t Align(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Both sizes end in 16 data directories of 8 bytes: 112 + 128 = 240 and 96 + 128 = 224.
inline std::size_t OptionalHeaderSize(bool pe32Plus) { return pe32Plus ? 240 : 224; }
inline std::size_t DirectoryOffset(bool pe32Plus) { return kOptionalOffset + (pe32Plus ? 112 : 96); }
inline std::size_t SectionTableOffset(bool pe32Plus) { return kOptionalOffset + OptionalHeaderSize(pe32Plus); }

// `resources`: the resource section's bytes, placed at kResourceRva; none
// when null. `overlay`: bytes after the last section. (A pointer rather than
// a defaulted std::optional<std::string>: GCC 12 at -O3 takes the empty
// optional's string for uninitialised where it is destroyed.)
inline std::string BuildImage(bool pe32Plus, const std::string* resources, bool sectionAfterResources,
                              const std::string& overlay) {
  std::string image(0x200, '\0');
  image[0] = 'M', image[1] = 'Z';
  Put(image, 0x3C, kPeOffset, 4);
  image.replace(kPeOffset, 4, std::string("PE\0\0", 4));
  struct Section {
    const char* name;
    uint32_t rva;
    std::string bytes;
  };
  std::vector<Section> sections{{".text", kTextRva, std::string(0x180, '\xC3')}};
  if (resources) sections.push_back({".rsrc", kResourceRva, *resources});
  if (sectionAfterResources) {
    const uint32_t rva = Align(sections.back().rva + static_cast<uint32_t>(sections.back().bytes.size()) + 1, 0x1000);
    sections.push_back({".reloc", rva, "relocations"});
  }
  Put(image, kCoffOffset, pe32Plus ? 0x8664 : 0x14C, 2);
  Put(image, kCoffOffset + 2, sections.size(), 2);
  Put(image, kCoffOffset + 16, OptionalHeaderSize(pe32Plus), 2);
  Put(image, kCoffOffset + 18, 0x0102, 2);
  Put(image, kOptionalOffset, pe32Plus ? 0x20B : 0x10B, 2);
  Put(image, kOptionalOffset + 16, kTextRva, 4);  // entry point
  Put(image, kOptionalOffset + 32, 0x1000, 4);
  Put(image, kOptionalOffset + 36, kFileAlignment, 4);
  Put(image, kOptionalOffset + 60, 0x200, 4);  // size of the headers
  Put(image, kOptionalOffset + 68, 3, 2);      // console subsystem
  Put(image, DirectoryOffset(pe32Plus) - 4, 16, 4);
  uint32_t initialized = 0, end = 0;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const Section& s = sections[k];
    const std::size_t header = SectionTableOffset(pe32Plus) + 40 * k;
    const auto size = static_cast<uint32_t>(s.bytes.size());
    image.replace(header, std::string(s.name).size(), s.name);
    Put(image, header + 8, size, 4);
    Put(image, header + 12, s.rva, 4);
    Put(image, header + 16, Align(size, kFileAlignment), 4);
    Put(image, header + 20, image.size(), 4);
    Put(image, header + 36, k == 0 ? 0x60000020 : 0x40000040, 4);
    if (k > 0) initialized += Align(size, kFileAlignment);
    end = Align(s.rva + size, 0x1000);
    image += s.bytes;
    image.resize(Align(static_cast<uint32_t>(image.size()), kFileAlignment), '\0');
  }
  Put(image, kOptionalOffset + 8, initialized, 4);
  Put(image, kOptionalOffset + 56, end, 4);
  if (resources) {
    Put(image, DirectoryOffset(pe32Plus) + 16, kResourceRva, 4);
    Put(image, DirectoryOffset(pe32Plus) + 20, resources->size(), 4);
  }
  return image + overlay;
}

// An image without a resource section.
inline std::string Build(bool pe32Plus) { return BuildImage(pe32Plus, nullptr, false, {}); }
// An image with the resource section `resources`.
inline std::string Build(bool pe32Plus, const std::string& resources, bool sectionAfterResources = false,
                         const std::string& overlay = {}) {
  return BuildImage(pe32Plus, &resources, sectionAfterResources, overlay);
}

}  // namespace minimal_pe
