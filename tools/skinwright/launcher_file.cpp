/*
 * Hides from callers whether a launcher is a PE image or carries an appended bundle. Both
 * directions start with ReadPe, which reads the file and decides by its content; the PE branch
 * then goes through PeImage, the other through the bundle functions.
 */
#include "tools/skinwright/launcher_file.h"

#include <span>

#include "tools/executable/bundle_writer.h"
#include "tools/executable/pe_resources.h"
#include "tools/executable/replace_file.h"
#include "tools/skinwright/inputs.h"

namespace {

// A view, not a copy: the string must outlive it and stay unchanged.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads a PE launcher; `isPe` is false (and nothing is refused) for any other
// file.
[[nodiscard]] std::string ReadPe(const std::string& path, PeImage& image, bool& isPe) {
  std::string bytes;
  if (std::string why = ReadBinaryFile(path, bytes); !why.empty()) return why;
  isPe = IsPeImage(Bytes(bytes));
  if (!isPe) return {};
  if (std::string why = image.Load(Bytes(bytes)); !why.empty()) return path + ": " + why;
  return {};
}

}  // namespace

std::string ReadLauncherResources(const std::string& path, ResourceBundle& bundle, bool* isWindows) {
  PeImage image;
  bool isPe = false;
  if (std::string why = ReadPe(path, image, isPe); !why.empty()) return why;
  // Set before the resources are read, so the caller learns the form even if reading them then
  // fails.
  if (isWindows) *isWindows = isPe;
  if (!isPe) return bundle.LoadFromFile(path);
  if (std::string why = image.ToBundle(bundle); !why.empty()) return path + ": " + why;
  return {};
}

std::string WriteLauncherResources(const std::string& path, const ResourceBundle& bundle) {
  PeImage image;
  bool isPe = false;
  if (std::string why = ReadPe(path, image, isPe); !why.empty()) return why;
  if (!isPe) return WriteBundleToExecutable(path, bundle);
  std::string stamped;
  if (std::string why = image.TakeBundle(bundle); !why.empty()) return path + ": " + why;
  // The new image is built in memory first, so a refusal up to here leaves the file untouched.
  if (std::string why = image.Write(stamped); !why.empty()) return path + ": " + why;
  return ReplaceFileContents(path, stamped);
}
