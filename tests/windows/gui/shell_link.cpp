#include "tests/windows/gui/shell_link.h"

std::optional<ShellLink> ReadShellLink(const std::string& bytes) {
  std::size_t at = 0;
  bool whole = true;
  auto number = [&](std::size_t offset, int width) -> uint32_t {
    if (offset + width > bytes.size()) {
      whole = false;
      return 0;
    }
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
  };
  // A counted UTF-16 string of the string data, as UTF-8 (ASCII here).
  auto counted = [&] {
    const uint32_t units = number(at, 2);
    std::string text;
    for (uint32_t i = 0; i < units && whole; ++i) text += static_cast<char>(number(at + 2 + 2 * i, 2));
    at += 2 + 2 * std::size_t{units};
    if (!text.empty() && text.back() == '\0') text.pop_back();  // Wine counts the terminator too
    return text;
  };
  if (number(0, 4) != 0x4C) return std::nullopt;
  ShellLink link;
  const uint32_t flags = number(20, 4);
  link.iconIndex = static_cast<int32_t>(number(56, 4));
  at = 76;
  if (flags & 0x01) at += 2 + number(at, 2);  // the target's item list
  if (flags & 0x02) {                          // the link information: the target's local path
    const std::size_t info = at;
    if (number(info + 8, 4) & 0x01)
      for (std::size_t i = info + number(info + 16, 4); whole && i < bytes.size() && bytes[i] != '\0'; ++i)
        link.target += bytes[i];
    at += number(info, 4);
  }
  if (flags & 0x04) link.description = counted();
  if (flags & 0x08) counted();  // the relative path
  if (flags & 0x10) link.workingFolder = counted();
  if (flags & 0x20) counted();  // the arguments
  if (flags & 0x40) link.iconLocation = counted();
  if (!whole) return std::nullopt;
  return link;
}
