#include "Units/DownloaderThread/run/launcher_platform.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/minimal_pe.h"
#include "tests/support/program_bytes.h"

namespace {

std::string Elf(uint8_t elfClass, uint16_t type, uint16_t machine) {
  std::string header = ProgramOfThisPlatform("");
  header[4] = static_cast<char>(elfClass);
  minimal_pe::Put(header, 16, type, 2);
  minimal_pe::Put(header, 18, machine, 2);
  return header;
}

std::string Pe(bool pe32Plus, uint16_t machine, uint16_t characteristics) {
  std::string image = minimal_pe::Build(pe32Plus);
  minimal_pe::Put(image, minimal_pe::kCoffOffset, machine, 2);
  minimal_pe::Put(image, minimal_pe::kCoffOffset + 18, characteristics, 2);
  return image;
}

TEST(ProgramPlatform, TellsTheLaunchersPlatformsFromTheirHeaders) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string platform;
  } cases[] = {
      {"an x86-64 executable", Elf(2, 2, 62), "linux-x86_64"},
      {"an x86-64 position-independent executable", Elf(2, 3, 62), "linux-x86_64"},
      {"an ARM64 executable", Elf(2, 2, 183), "linux-aarch64"},
      {"an i386 executable", Elf(1, 2, 3), "linux-i686"},
      {"an x86-64 object file", Elf(2, 1, 62), ""},
      {"a big-endian ELF", [] { std::string e = Elf(2, 2, 62); e[5] = 2; return e; }(), ""},
      {"a Windows x86-64 program", Pe(true, 0x8664, 0x0022), "windows-x86_64"},
      {"a Windows i386 program", Pe(false, 0x14c, 0x0102), "windows-i686"},
      {"a Windows x86-64 library", Pe(true, 0x8664, 0x2022), ""},
      {"an x86-64 machine in a PE32 header", Pe(false, 0x8664, 0x0102), ""},
      {"a Windows ARM64 program", Pe(true, 0xaa64, 0x0022), ""},
      {"MZ without a PE header", std::string("MZ") + std::string(100, '\0'), ""},
      {"a PE offset past the header", [] { std::string p = Pe(true, 0x8664, 0x22); minimal_pe::Put(p, 0x3c, 1u << 30, 4); return p; }(), ""},
      {"a shell script", "#!/bin/sh\necho hi\n", ""},
      {"an HTML error page", "<html>404</html>", ""},
      {"nothing", "", ""},
      {"a cut ELF header", ProgramOfThisPlatform("").substr(0, 10), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramPlatform({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()}), c.platform) << c.what;
}

}  // namespace
