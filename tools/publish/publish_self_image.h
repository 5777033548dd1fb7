// What kind of executable the launcher published as `self` is, read from its
// headers: the list's one self entry is fetched by Linux and Windows launchers
// alike, so it must be a program one of them can run (ELF x86-64, or a PE
// image for i386 or x86-64). Also whether it still carries its debug
// information, which every player would download with each self-update.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/publish/publish_result.h"

struct SelfImage {
  std::string platform;  // "Linux x86-64", "Windows x86-64", "Windows i386"
  bool windows = false;
  // Empty, or what debug information the file carries (".debug sections of
  // N bytes", "a symbol table of N symbols").
  std::string debugInformation;
};

// Refuses (with the reason) anything but an executable of those platforms:
// a script, an archive, a shared library, another processor's program.
Result<SelfImage> InspectSelfImage(std::span<const uint8_t> bytes);
