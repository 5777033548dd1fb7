// Unit Misc: the desktop shortcut, in the user's desktop folder. What a
// shortcut is belongs to the desktop (cmake/backend_*.cmake): a freedesktop
// .desktop file on Linux (Misc_freedesktop.h), a shell link on Windows.
#pragma once

#include <string>

// Writes (or rewrites) the shortcut `name` in the user's desktop folder: it
// starts `target` in `workingFolder`, with `description` as its comment and
// the launcher's icon. Nothing for an empty name. A name with backslashes
// names a file in a subfolder of the desktop folder, which must exist
// already. Failures are not reported.
void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                       const std::u16string& description);
