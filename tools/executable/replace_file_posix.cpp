// Replacing a file by rename, keeping its mode: any POSIX system.
#include "tools/executable/replace_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

std::string ReplaceFileContents(const std::string& nativePath, std::string_view bytes) {
  // The inner block closes the stream before the file is renamed.
  const std::string temporary = nativePath + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return "cannot write " + temporary;
  }
  struct stat original {};
  // Set before the rename, so the new file never appears under the final name with another mode.
  // If stat fails, as for a file that does not exist yet, the temporary's default mode stays.
  if (stat(nativePath.c_str(), &original) == 0) chmod(temporary.c_str(), original.st_mode & 07777);
  if (std::rename(temporary.c_str(), nativePath.c_str()) != 0) return "cannot replace " + nativePath;
  return {};
}
