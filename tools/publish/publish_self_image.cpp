#include "tools/publish/publish_self_image.h"

#include <cstring>

#include "tools/executable/pe_layout.h"

namespace {

constexpr const char* kPlatforms =
    "neither a Linux x86-64 program (ELF) nor a Windows one (PE32 i386 or PE32+ x86-64)";

uint64_t Read(std::span<const uint8_t> bytes, std::size_t at, std::size_t width) {
  uint64_t value = 0;
  for (std::size_t k = 0; k < width; ++k) value |= static_cast<uint64_t>(bytes[at + k]) << (8 * k);
  return value;
}

bool StartsWithDebug(std::string_view name) { return name.starts_with(".debug") || name.starts_with(".zdebug"); }

// ELF: the 64-bit little-endian header of an x86-64 program or
// position-independent executable, and the sizes of its .debug sections.
Result<SelfImage> InspectElf(std::span<const uint8_t> bytes) {
  constexpr std::size_t kHeaderSize = 64, kSectionSize = 64;
  constexpr uint16_t kExecutable = 2, kSharedObject = 3, kX86_64 = 62;
  if (bytes.size() < kHeaderSize || bytes[4] != 2 || bytes[5] != 1) return Error{std::string("it is ") + kPlatforms};
  const uint64_t type = Read(bytes, 16, 2), machine = Read(bytes, 18, 2);
  if ((type != kExecutable && type != kSharedObject) || machine != kX86_64)
    return Error{std::string("it is ") + kPlatforms};
  SelfImage image{"Linux x86-64", false, {}};
  const uint64_t sectionTable = Read(bytes, 0x28, 8), entrySize = Read(bytes, 0x3a, 2), count = Read(bytes, 0x3c, 2),
                 namesIndex = Read(bytes, 0x3e, 2);
  // A table the file does not hold whole tells nothing about debug sections.
  if (entrySize != kSectionSize || count == 0 || namesIndex >= count || sectionTable > bytes.size() ||
      (bytes.size() - sectionTable) / kSectionSize < count)
    return image;
  const std::size_t namesHeader = sectionTable + namesIndex * kSectionSize;
  const uint64_t namesAt = Read(bytes, namesHeader + 24, 8), namesSize = Read(bytes, namesHeader + 32, 8);
  if (namesAt > bytes.size() || namesSize > bytes.size() - namesAt) return image;
  uint64_t debugBytes = 0;
  for (uint64_t k = 0; k < count; ++k) {
    const std::size_t header = sectionTable + k * kSectionSize;
    const uint64_t name = Read(bytes, header, 4);
    if (name >= namesSize) continue;
    const char* text = reinterpret_cast<const char*>(bytes.data() + namesAt + name);
    if (StartsWithDebug(std::string_view(text, strnlen(text, namesSize - name)))) debugBytes += Read(bytes, header + 32, 8);
  }
  if (debugBytes > 0) image.debugInformation = ".debug sections of " + std::to_string(debugBytes) + " bytes";
  return image;
}

// A section's name: eight bytes, or "/N", the offset N into the string table
// that follows the COFF symbol table (how mingw's linker names .debug_info).
std::string PeSectionName(std::span<const uint8_t> bytes, std::size_t header, uint64_t stringTable) {
  std::string name(reinterpret_cast<const char*>(bytes.data() + header), 8);
  name.resize(strnlen(name.data(), 8));
  if (name.size() < 2 || name[0] != '/' || stringTable == 0 || stringTable >= bytes.size()) return name;
  uint64_t offset = 0;
  for (std::size_t k = 1; k < name.size(); ++k) {
    if (name[k] < '0' || name[k] > '9') return name;
    offset = offset * 10 + static_cast<uint64_t>(name[k] - '0');
  }
  if (offset >= bytes.size() - stringTable) return name;
  const char* text = reinterpret_cast<const char*>(bytes.data() + stringTable + offset);
  return std::string(text, strnlen(text, bytes.size() - stringTable - offset));
}

Result<SelfImage> InspectPe(std::span<const uint8_t> bytes) {
  constexpr uint16_t kI386 = 0x14c, kAmd64 = 0x8664;
  constexpr uint16_t kExecutableImage = 0x0002, kDll = 0x2000;
  pe::Layout layout;
  if (std::string why = pe::ParseLayout(bytes, layout); !why.empty())
    return Error{"it is a damaged Windows program: " + why};
  const uint64_t machine = Read(bytes, layout.coffOffset, 2);
  const uint64_t characteristics = Read(bytes, layout.coffOffset + 18, 2);
  if (!(characteristics & kExecutableImage) || (characteristics & kDll))
    return Error{"it is a Windows library or object, not a program"};
  SelfImage image;
  image.windows = true;
  if (layout.pe32Plus && machine == kAmd64) {
    image.platform = "Windows x86-64";
  } else if (!layout.pe32Plus && machine == kI386) {
    image.platform = "Windows i386";
  } else {
    return Error{std::string("it is ") + kPlatforms};
  }
  const uint64_t symbolTable = Read(bytes, layout.PointerToSymbolTableOffset(), 4);
  const uint64_t symbols = Read(bytes, layout.coffOffset + 12, 4);
  constexpr uint64_t kSymbolSize = 18;
  const uint64_t stringTable = symbolTable != 0 ? symbolTable + symbols * kSymbolSize : 0;
  uint64_t debugBytes = 0;
  for (const pe::Section& section : layout.sections)
    if (StartsWithDebug(PeSectionName(bytes, section.headerOffset, stringTable))) debugBytes += section.rawSize;
  std::string found;
  if (debugBytes > 0) found = ".debug sections of " + std::to_string(debugBytes) + " bytes";
  if (symbolTable != 0 && symbols > 0)
    found += (found.empty() ? "" : " and ") + std::string("a symbol table of ") + std::to_string(symbols) +
             (symbols == 1 ? " symbol" : " symbols");
  image.debugInformation = found;
  return image;
}

}  // namespace

Result<SelfImage> InspectSelfImage(std::span<const uint8_t> bytes) {
  if (IsPeImage(bytes)) return InspectPe(bytes);
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0) return InspectElf(bytes);
  return Error{std::string("it is not a program: ") + kPlatforms};
}
