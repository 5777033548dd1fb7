// Replacing an executable's bytes with stamped ones.
#pragma once

#include <string>
#include <string_view>

// Replaces a file's contents: written beside it and renamed over it, so a
// failure never leaves half a file; the file keeps its permissions. Returns
// an empty string or the reason it failed. (Per platform.)
[[nodiscard]] std::string ReplaceFileContents(const std::string& nativePath, std::string_view bytes);
