// A launcher executable's resources, whichever form it carries them in: a
// Windows launcher (a PE image) in its PE resources, a Linux one in the
// bundle appended to the file.
#pragma once

#include <string>

#include "platform/resources.h"

// Returns an empty string and fills `bundle`, or why the file cannot be read.
// `isWindows`, when given, tells whether the launcher is a PE image.
[[nodiscard]] std::string ReadLauncherResources(const std::string& path, ResourceBundle& bundle,
                                              bool* isWindows = nullptr);

// Makes the launcher's resources those of `bundle`; a PE launcher keeps the
// resources the bundle form does not show (icons, version, manifest).
// Returns an empty string or why the file was left as it was.
[[nodiscard]] std::string WriteLauncherResources(const std::string& path, const ResourceBundle& bundle);
