// The console front-end: the update engine without a window, for operators
// checking a server and for machines without a display.
//
//   launcher-console --read-manifest FILE [--mode N]
//       reads a local files.xml and prints its timestamp, its self entry and
//       the entries a run of that mode would handle.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/strings.h"
#include "Units/DownloaderThread_codec.h"
#include "Units/DownloaderThread_manifest.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: launcher-console --read-manifest FILE [--mode N]\n");
  return 2;
}

int ReadManifest(const std::string& path, int32_t mode) {
  std::string body;
  if (!ReadWholeFile(FromNativePath(path), body)) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  Manifest manifest;
  if (const std::string error = manifest.Parse(body); !error.empty())
    MessageBox(Utf8ToUtf16(error), u"Error in XML file!", MB_ICONERROR);
  try {
    const int64_t timestamp = manifest.ReadTimestamp();
    std::printf("timestamp: %" PRId64 " (0x%016" PRIx64 ")\n", timestamp, static_cast<uint64_t>(timestamp));
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (manifest.HasSelf()) {
    const SelfEntry self = manifest.ReadSelf();
    std::printf("self: %s hash %s size %" PRId64 "\n", self.path.c_str(), self.hash.c_str(), self.size);
  } else {
    std::printf("self: none\n");
  }
  std::vector<File> files;
  const EntriesResult result = manifest.ReadEntries(mode, files);
  std::printf("entries of mode %d: %zu\n", mode, files.size());
  for (const File& file : files)
    std::printf("  %s%s %12" PRId64 " %s %s\n", file.critical ? "critical" : "file    ", file.once ? " once" : "     ",
                file.size, DigestToHex(file.hash).c_str(), Utf16ToUtf8(file.path).c_str());
  if (result == EntriesResult::RejectedPath) {
    std::fprintf(stderr, "a selected entry's path leaves the game folder; a run would fail\n");
    return 1;
  }
  if (result == EntriesResult::BadHash) {
    std::fprintf(stderr, "a selected entry's hash is not 32 hexadecimal digits; a run would fail\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifestPath;
  int32_t mode = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--read-manifest" && i + 1 < argc)
      manifestPath = argv[++i];
    else if (arg == "--mode" && i + 1 < argc)
      mode = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
    else
      return Usage();
  }
  if (manifestPath.empty()) return Usage();
  return ReadManifest(manifestPath, mode);
}
