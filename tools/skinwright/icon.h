// The window's icon of a Windows launcher: the images of an .ico file become
// RT_ICON resources and their directory the RT_GROUP_ICON resource
// "MAINICON", which the window class and the shell show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resources.h"

inline constexpr uint16_t kIconType = 3;        // RT_ICON
inline constexpr uint16_t kIconGroupType = 14;  // RT_GROUP_ICON
inline constexpr char16_t kMainIconName[] = u"MAINICON";

struct IconImage {
  std::string entry;  // the directory entry's first 8 bytes: size, colours, planes, bits
  std::string bytes;  // the image: a BMP without its file header, or a PNG
};

// Reads an .ico file's images; every count and offset is checked against the
// file. Returns an empty string or why the file is refused.
[[nodiscard]] std::string ReadIconFile(const std::string& file, std::vector<IconImage>& images);

// Puts the images into the bundle as MAINICON, replacing the icon images of
// a MAINICON it held (unless another icon group uses them too); new images
// take the lowest ids no icon image has.
[[nodiscard]] std::string PutMainIcon(ResourceBundle& bundle, const std::vector<IconImage>& images);
