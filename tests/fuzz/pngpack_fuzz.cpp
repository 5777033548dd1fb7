// The skin pack. A pack whose digest does not match is refused before
// anything is read, and the launcher ends; so the input is taken as the
// plain payload and sealed with its own digest, which sends every input
// through the directory walk and, for each image it finds, the PNG decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/exceptions.h"
#include "platform/resources.h"
#include "tests/fuzz/fuzz_support.h"
#include "Units/Pngpack.h"

namespace {

std::string Sealed(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> payload(data, data + size);
  const Sha1Digest digest = Sha1(payload);
  XorWithDigest(payload, digest);
  std::string resource(payload.begin(), payload.end());
  resource.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return resource;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> payload;
  std::vector<TEntry> entries;
  UnpackSkinPack({data, size}, payload, entries);  // as stored: mostly refused

  const std::string resource = Sealed(data, size);
  const auto* bytes = reinterpret_cast<const uint8_t*>(resource.data());
  if (!UnpackSkinPack({bytes, resource.size()}, payload, entries).empty()) return 0;
  FUZZ_CHECK(payload.size() == size);

  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, 1, u"", resource});
  SetOwnResourcesForTesting(bundle);
  TPngPack pack(1);
  FUZZ_CHECK(pack.Entries() == entries);
  for (const TEntry& entry : entries) {
    TPngImage image;
    try {
      pack.GetImage(entry.Id, image);
    } catch (const Exception&) {
      // Not a PNG: the window reports it; nothing was read out of bounds.
    }
  }
  return 0;
}
