// A shell link file (.lnk, the shell's shortcut format) read as far as the
// launcher's desktop shortcut sets it: the target's local path, the
// description, the working folder and the icon. Bounds-checked: a cut or
// foreign file gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ShellLink {
  std::string target, description, workingFolder, iconLocation;
  int32_t iconIndex = -1;
};

// Strings come as UTF-8; the tests' paths are ASCII.
std::optional<ShellLink> ReadShellLink(const std::string& bytes);
