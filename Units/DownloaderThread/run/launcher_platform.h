// Which platform a program is for, read from its first bytes: a launcher
// replaces itself only with a program of its own platform, whatever the list
// says (a Windows launcher given the Linux one would delete itself and leave
// the player with nothing to start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Enough of a program's start for its headers (PE's header lies within it).
inline constexpr std::size_t kProgramHeaderBytes = 4096;

// "linux-x86_64", "linux-i686", "linux-aarch64" (an ELF program or
// position-independent executable), "windows-x86_64" (PE32+), "windows-i686"
// (PE32), as lists and ExecutablePlatform name them; empty for anything
// else: a library, a script, an archive, a damaged header.
std::string ProgramPlatform(std::span<const uint8_t> header);
