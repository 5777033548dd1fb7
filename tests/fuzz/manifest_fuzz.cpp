// files.xml from a hostile server: parse, then read the timestamp, the self
// entry and the entries of both modes as a run does. No entry may come out
// with a path that leaves the game folder. (An entry without a path is
// allowed: it reads as an empty path, or as the end marker with size -1.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "tests/fuzz/fuzz_support.h"
#include "Units/DownloaderThread/list/manifest.h"
#include "Units/DownloaderThread/list/path_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  SilenceMessageBoxes();
  Manifest manifest;
  // A text that does not parse is read as far as it did, as a run reads it.
  (void)manifest.Parse(std::string(reinterpret_cast<const char*>(data), size));
  try {
    manifest.ReadTimestamp();
  } catch (const Exception&) {
    // A timestamp that does not convert ends a run by the exception path.
  }
  if (manifest.HasSelf()) manifest.ReadSelf();
  for (int32_t mode : {0, 1, 2}) {
    std::vector<File> list;
    // The entries read before a refused one are checked as well.
    (void)manifest.ReadEntries(mode, list);
    for (const File& entry : list) {
      if (entry.IsEndMarker()) continue;
      FUZZ_CHECK(IsPathAccepted(entry.path));
    }
  }
  return 0;
}
