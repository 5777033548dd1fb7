// Writes an image with a rebuilt resource section; what happens to the old
// section, a certificate table and data after the sections is told in
// pe_resources.h.
#include <algorithm>

#include "tools/executable/little_endian.h"
#include "tools/executable/pe_layout.h"
#include "tools/executable/pe_resources.h"

namespace {

using pe::Layout;
using pe::Section;

constexpr uint32_t kInitializedReadableData = 0x40000040;  // initialized data, readable

// Whether a data directory other than the resources' points into the
// section: then the section holds more than resources and cannot be rebuilt.
bool HoldsOtherData(std::span<const uint8_t> image, const Layout& layout, const Section& section) {
  for (uint32_t index = 0; index < layout.directoryCount; ++index) {
    if (index == pe::kResourceDirectory || index == pe::kCertificateDirectory) continue;  // the latter is a file offset
    const pe::DataDirectory d = layout.Directory(image, index);
    if (d.size != 0 && d.address >= section.virtualAddress && d.address - section.virtualAddress < section.MemorySize())
      return true;
  }
  return false;
}

// The section to rebuild in place: the resource section when it is the last
// one in memory and in the file and holds nothing else; otherwise -1.
int RebuildableSection(std::span<const uint8_t> image, const Layout& layout) {
  const pe::DataDirectory resources = layout.Directory(image, pe::kResourceDirectory);
  if (resources.address == 0) return -1;
  const int index = layout.SectionAt(resources.address);
  if (index != static_cast<int>(layout.sections.size()) - 1) return -1;
  const Section& s = layout.sections.back();
  if (s.virtualAddress != resources.address || s.rawSize == 0) return -1;
  if (std::size_t{s.rawPointer} + s.rawSize != layout.EndOfSections()) return -1;
  return HoldsOtherData(image, layout, s) ? -1 : index;
}

// A header for a new last section, when the headers have room for it.
[[nodiscard]] std::string NewSection(std::span<const uint8_t> image, const Layout& layout, Section& section) {
  const std::size_t tableEnd = layout.sectionTableOffset + layout.sections.size() * pe::kSectionHeaderSize;
  if (tableEnd + pe::kSectionHeaderSize > layout.sizeOfHeaders) return "no room in the headers for another section";
  // Spare header bytes are zero; anything else (bound imports, a packer's
  // data) must not be overwritten.
  for (std::size_t i = tableEnd; i < tableEnd + pe::kSectionHeaderSize; ++i)
    if (image[i] != 0) return "no room in the headers for another section (the spare bytes are in use)";
  const Section& last = layout.sections.back();
  section.headerOffset = tableEnd;
  // Past the last section, even an empty one: two sections never share an address.
  section.virtualAddress = pe::AlignUp(last.virtualAddress + std::max<uint32_t>(last.MemorySize(), 1), layout.sectionAlignment);
  section.rawPointer = pe::AlignUp(static_cast<uint32_t>(layout.EndOfSections()), layout.fileAlignment);
  section.characteristics = kInitializedReadableData;
  if (section.virtualAddress == 0 || layout.EndOfSections() > 0xFFFFFFFFu - layout.fileAlignment)
    return "the image is too large for another section";
  return {};
}

}  // namespace

std::string PeImage::Write(std::string& out) const {
  if (image_.empty()) return "no image loaded";
  const std::span<const uint8_t> image(image_);
  Layout layout;
  if (std::string why = pe::ParseLayout(image, layout); !why.empty()) return why;
  if (layout.directoryCount <= pe::kResourceDirectory) return "the image has no entry for a resource directory";

  const int rebuilt = RebuildableSection(image, layout);
  Section target;
  if (rebuilt >= 0) {
    target = layout.sections[static_cast<std::size_t>(rebuilt)];
  } else if (std::string why = NewSection(image, layout, target); !why.empty()) {
    return why;
  }
  std::string content;
  if (std::string why = pe::BuildResourceSection(resources_, target.virtualAddress, content); !why.empty()) return why;
  const uint32_t oldRawSize = rebuilt >= 0 ? target.rawSize : 0;
  target.virtualSize = static_cast<uint32_t>(content.size());
  target.rawSize = pe::AlignUp(target.virtualSize, layout.fileAlignment);
  if (uint64_t{target.virtualAddress} + target.rawSize > 0xFFFFFFFFu) return "the image is too large";

  const std::size_t endOfSections = layout.EndOfSections();
  const pe::DataDirectory certificate = layout.Directory(image, pe::kCertificateDirectory);
  if (certificate.size != 0 &&
      (certificate.address < endOfSections || certificate.size > image.size() - std::min<std::size_t>(certificate.address, image.size())))
    return "the certificate table lies outside the data after the sections";

  out.assign(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(rebuilt >= 0 ? target.rawPointer : endOfSections));
  out.resize(target.rawPointer, '\0');
  out += content;
  out.resize(std::size_t{target.rawPointer} + target.rawSize, '\0');
  const std::size_t overlayStart = out.size();
  // The data after the sections, without the certificate table.
  for (std::size_t i = endOfSections; i < image.size(); ++i)
    if (certificate.size == 0 || i < certificate.address || i - certificate.address >= certificate.size)
      out.push_back(static_cast<char>(image[i]));

  const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(out.data()), out.size());
  const std::size_t h = target.headerOffset;
  if (rebuilt < 0) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(h), bytes.begin() + static_cast<std::ptrdiff_t>(h + pe::kSectionHeaderSize), 0);
    std::copy_n(".rsrc", 5, bytes.begin() + static_cast<std::ptrdiff_t>(h));
    WriteLe(bytes, h + 36, target.characteristics, 4);
    WriteLe(bytes, layout.NumberOfSectionsOffset(), static_cast<uint32_t>(layout.sections.size() + 1), 2);
    layout.sections.push_back(target);
  } else {
    layout.sections.back() = target;
  }
  WriteLe(bytes, h + 8, target.virtualSize, 4);
  WriteLe(bytes, h + 12, target.virtualAddress, 4);
  WriteLe(bytes, h + 16, target.rawSize, 4);
  WriteLe(bytes, h + 20, target.rawPointer, 4);

  const std::size_t directory = layout.directoryOffset + 8 * pe::kResourceDirectory;
  WriteLe(bytes, directory, target.virtualAddress, 4);
  WriteLe(bytes, directory + 4, target.virtualSize, 4);
  if (layout.directoryCount > pe::kCertificateDirectory) {
    WriteLe(bytes, layout.directoryOffset + 8 * pe::kCertificateDirectory, 0, 4);
    WriteLe(bytes, layout.directoryOffset + 8 * pe::kCertificateDirectory + 4, 0, 4);
  }

  uint32_t sizeOfImage = 0;
  for (const Section& s : layout.sections)
    sizeOfImage = std::max(sizeOfImage, pe::AlignUp(s.virtualAddress + s.MemorySize(), layout.sectionAlignment));
  WriteLe(bytes, layout.SizeOfImageOffset(), sizeOfImage, 4);
  const uint64_t initialized = uint64_t{ReadLe(bytes, layout.SizeOfInitializedDataOffset(), 4)} + target.rawSize;
  WriteLe(bytes, layout.SizeOfInitializedDataOffset(),
          static_cast<uint32_t>(std::min<uint64_t>(initialized - std::min<uint64_t>(initialized, oldRawSize), 0xFFFFFFFFu)),
          4);

  // A symbol table after the sections moves with the rest of that data.
  const uint32_t symbols = ReadLe(bytes, layout.PointerToSymbolTableOffset(), 4);
  if (symbols >= endOfSections && symbols < image.size()) {
    uint64_t moved = overlayStart + (symbols - endOfSections);
    if (certificate.size != 0 && symbols >= certificate.address)
      moved = symbols - certificate.address < certificate.size ? 0 : moved - certificate.size;
    WriteLe(bytes, layout.PointerToSymbolTableOffset(), moved <= 0xFFFFFFFFu ? static_cast<uint32_t>(moved) : 0, 4);
  }
  WriteLe(bytes, layout.CheckSumOffset(), PeChecksum(bytes, layout.CheckSumOffset()), 4);
  return {};
}
