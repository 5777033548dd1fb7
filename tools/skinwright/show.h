// What a launcher executable carries, as text for operators: the settings
// unscrambled, the names it shows (title, shortcut, web site), the skin pack's images with their sizes, the languages of the
// string table and the fonts; for a Windows launcher also its version
// information and its manifest.
#pragma once

#include <string>

#include "platform/resources.h"

// `windows`: the bundle form of a PE image, whose version information and
// manifest are listed last (a Linux launcher has neither).
std::string DescribeBundle(const ResourceBundle& bundle, bool windows = false);
// Returns an empty string and fills `text`, or why the file cannot be read.
[[nodiscard]] std::string ShowExecutable(const std::string& path, std::string& text);
