/*
 * Lays out a bundle in memory and puts it at the end of an executable file. Resource bytes come
 * first, then the index that locates them, then a fixed-size trailer, so a reader can start from
 * the file's last bytes and work backwards. Every offset counts from the bundle's first byte, not
 * the file's, so the executable's length does not matter.
 */
#include "tools/executable/bundle_writer.h"

#include <fstream>
#include <iterator>

#include "tools/executable/little_endian.h"
#include "tools/executable/replace_file.h"

std::string SerializeBundle(const ResourceBundle& bundle) {
  const std::vector<ResourceEntry>& entries = bundle.Entries();
  std::string out;
  std::vector<uint64_t> offsets;
  for (const auto& entry : entries) {
    offsets.push_back(out.size());
    out += entry.bytes;
  }
  const uint64_t indexOffset = out.size();
  AppendLe(out, entries.size(), 4);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& entry = entries[k];
    AppendLe(out, entry.type, 2);
    AppendLe(out, entry.named ? 1 : 0, 2);
    AppendLe(out, entry.named ? 0 : static_cast<uint32_t>(entry.id), 4);
    AppendLe(out, entry.named ? entry.name.size() : 0, 4);
    if (entry.named)
      for (char16_t unit : entry.name) AppendLe(out, unit, 2);
    AppendLe(out, offsets[k], 8);
    AppendLe(out, entry.bytes.size(), 8);
  }
  AppendLe(out, indexOffset, 8);
  // The 16 covers this size field and the magic. One unnamed 3-byte entry gives 3 + 4 + 28 + 8 =
  // 43 bytes here, so 59 is stored.
  AppendLe(out, out.size() + 16, 8);  // the whole bundle, trailer included
  out.append(kBundleMagic, sizeof kBundleMagic);
  return out;
}

std::string WriteBundleToExecutable(const std::string& nativePath, const ResourceBundle& bundle) {
  std::ifstream in(nativePath, std::ios::binary);
  if (!in) return "cannot open " + nativePath;
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read " + nativePath;
  in.close();
  // Cut the old bundle off first, so repeated writes do not pile up.
  image.resize(image.size() - BundleSizeAtEnd({reinterpret_cast<const uint8_t*>(image.data()), image.size()}));
  return ReplaceFileContents(nativePath, image + SerializeBundle(bundle));
}
