// Unit Misc on a freedesktop desktop: the shortcut is a .desktop file named
// `name`.desktop. Its text, apart from writing it (Misc.h), so that the
// fields and the Exec line's quoting can be checked alone.
#pragma once

#include <string>
#include <string_view>

// The text of the desktop entry; `iconPath` may be empty (no icon line).
std::string DesktopEntryText(const std::u16string& target, const std::u16string& name,
                             const std::u16string& workingFolder, const std::u16string& description,
                             const std::string& iconPath);
// A program path as one argument of an Exec line: quoted, with the
// characters the quoting reserves escaped, and escaped again as a string
// value of the file, so no name can add arguments or field codes.
std::string ExecArgument(std::string_view path);
