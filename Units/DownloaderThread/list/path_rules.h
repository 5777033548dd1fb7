// Where a path of the list may lead.
#pragma once

#include <string_view>

// A manifest path must stay inside the game folder: not absolute, no drive,
// no root (either slash), no ".." segment (either separator).
[[nodiscard]] bool IsPathAccepted(std::u16string_view path);
// The same over the bytes of an all-ASCII path.
[[nodiscard]] bool IsPathAccepted(std::string_view asciiPath);
