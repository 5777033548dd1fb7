// The POSIX side of the resources: the bundle appended to the running
// executable, and replacing a file by rename.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"

std::string LoadOwnResources(ResourceBundle& bundle) {
  // A damaged bundle (cut short, or stamped over by something else) reads
  // as none at all; the reason is what tells it from a launcher never
  // stamped.
  return bundle.LoadFromFile(NativePath(ExecutablePath()));
}

std::string ReplaceFileContents(const std::string& nativePath, std::string_view bytes) {
  const std::string temporary = nativePath + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return "cannot write " + temporary;
  }
  struct stat original {};
  if (stat(nativePath.c_str(), &original) == 0) chmod(temporary.c_str(), original.st_mode & 07777);
  if (std::rename(temporary.c_str(), nativePath.c_str()) != 0) return "cannot replace " + nativePath;
  return {};
}
