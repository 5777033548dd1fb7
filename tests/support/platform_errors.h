// What the system reports for a missing file or folder: the error numbers
// the boxes carry as captions, and the system's text for them.
#pragma once

#ifdef _WIN32
inline constexpr int kNoSuchFileError = 2;    // ERROR_FILE_NOT_FOUND
inline constexpr int kNoSuchFolderError = 3;  // ERROR_PATH_NOT_FOUND
#else
#include <cerrno>
inline constexpr int kNoSuchFileError = ENOENT;
inline constexpr int kNoSuchFolderError = ENOENT;
#endif
