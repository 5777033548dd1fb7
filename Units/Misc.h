// Unit Misc: the desktop shortcut. On this desktop a shortcut is a
// freedesktop .desktop file in the user's desktop folder.
#pragma once

#include <string>
#include <string_view>

// Writes (or rewrites) the shortcut `name`.desktop in the user's desktop
// folder: it starts `target` in `workingFolder`, with `description` as its
// comment and the launcher's icon. Nothing for an empty name. A name with
// backslashes names a file in a subfolder of the desktop folder, which must
// exist already. Failures are not reported.
void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                       const std::u16string& description);

// The text of the desktop entry; `iconPath` may be empty (no icon line).
std::string DesktopEntryText(const std::u16string& target, const std::u16string& name,
                             const std::u16string& workingFolder, const std::u16string& description,
                             const std::string& iconPath);
// A program path as one argument of an Exec line: quoted, with the
// characters the quoting reserves escaped, and escaped again as a string
// value of the file, so no name can add arguments or field codes.
std::string ExecArgument(std::string_view path);
