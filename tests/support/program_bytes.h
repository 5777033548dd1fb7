// Bytes that read as a program of this platform (a 64-bit little-endian
// ELF header for x86-64) followed by `body`: what an in-process test serves
// as a new launcher, which a launcher accepts only when its header says it
// can run here. Not a program that runs; see started_probe for one.
#pragma once

#include <string>
#include <string_view>

inline std::string ProgramOfThisPlatform(std::string_view body) {
  std::string header(64, '\0');
  header.replace(0, 7, "\x7f" "ELF\x02\x01\x01", 7);
  header[16] = 2;   // an executable
  header[18] = 62;  // for x86-64
  return header.append(body);
}
