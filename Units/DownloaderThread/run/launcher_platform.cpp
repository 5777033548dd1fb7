/*
 * Names the platform a program was built for from its leading bytes. ProgramPlatform picks the ELF
 * or PE reader by magic number, and both readers return an empty string unless the fields form a
 * known combination.
 */
#include "Units/DownloaderThread/run/launcher_platform.h"

#include <cstring>

namespace {

// Little-endian: 4c 01 gives 0x14c. Indexing is unchecked, so callers test the size first.
uint32_t Read(std::span<const uint8_t> bytes, std::size_t at, std::size_t width) {
  uint32_t value = 0;
  for (std::size_t k = 0; k < width; ++k) value |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
  return value;
}

std::string ElfPlatform(std::span<const uint8_t> header) {
  constexpr uint32_t kExecutable = 2, kPositionIndependent = 3;
  constexpr uint32_t kI386 = 3, kX86_64 = 62, kAArch64 = 183;
  if (header.size() < 20 || header[5] != 1) return {};  // little-endian only
  const uint32_t type = Read(header, 16, 2), machine = Read(header, 18, 2);
  if (type != kExecutable && type != kPositionIndependent) return {};
  // Class and machine must agree: machine 62 with class 1 (32-bit code on x86-64) is refused.
  if (header[4] == 2 && machine == kX86_64) return "linux-x86_64";
  if (header[4] == 2 && machine == kAArch64) return "linux-aarch64";
  if (header[4] == 1 && machine == kI386) return "linux-i686";
  return {};
}

std::string PePlatform(std::span<const uint8_t> header) {
  constexpr uint32_t kI386 = 0x14c, kAmd64 = 0x8664, kPe32 = 0x10b, kPe32Plus = 0x20b;
  constexpr uint32_t kExecutableImage = 0x0002, kDll = 0x2000;
  if (header.size() < 0x40) return {};
  const uint32_t pe = Read(header, 0x3c, 4);
  // The first test keeps the subtraction from wrapping; 26 bytes reach the end of the magic read
  // at pe + 24.
  if (pe > header.size() || header.size() - pe < 26 || std::memcmp(header.data() + pe, "PE\0\0", 4) != 0) return {};
  const uint32_t machine = Read(header, pe + 4, 2), characteristics = Read(header, pe + 22, 2),
                 magic = Read(header, pe + 24, 2);
  // DLLs carry the executable flag too, so their own flag must be tested.
  if (!(characteristics & kExecutableImage) || (characteristics & kDll)) return {};
  if (machine == kAmd64 && magic == kPe32Plus) return "windows-x86_64";
  if (machine == kI386 && magic == kPe32) return "windows-i686";
  return {};
}

}  // namespace

std::string ProgramPlatform(std::span<const uint8_t> header) {
  if (header.size() >= 4 && std::memcmp(header.data(), "\x7f" "ELF", 4) == 0) return ElfPlatform(header);
  if (header.size() >= 2 && header[0] == 'M' && header[1] == 'Z') return PePlatform(header);
  return {};
}
