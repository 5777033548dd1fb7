#include "tools/skinwright/pack_writer.h"

#include "Units/Pngpack.h"

namespace {

void PutLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::string BuildSkinPack(const std::vector<PackImage>& images) {
  std::string payload;
  std::string directory;
  for (const PackImage& image : images) {
    PutLe32(directory, static_cast<uint32_t>(image.id));
    PutLe32(directory, 0);  // Reserved
    PutLe32(directory, static_cast<uint32_t>(payload.size()));
    payload += image.png;
  }
  return SealPackPayload(payload + directory);
}

std::string SealPackPayload(std::string plain) {
  std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
  const Sha1Digest digest = Sha1(bytes);
  XorWithDigest(bytes, digest);
  plain.append(digest.begin(), digest.end());
  return plain;
}
