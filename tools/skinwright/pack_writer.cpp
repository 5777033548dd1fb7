/*
 * Lays the images end to end, adds a directory of 12-byte records and seals the result.
 */
#include "tools/skinwright/pack_writer.h"

#include "Units/Pngpack.h"
#include "tools/executable/little_endian.h"

std::string BuildSkinPack(const std::vector<PackImage>& images) {
  std::string payload;
  std::string directory;
  for (const PackImage& image : images) {
    AppendLe(directory, static_cast<uint32_t>(image.id), 4);
    AppendLe(directory, 0, 4);  // Reserved
    // The size before appending is the image's offset: streams of 100 and 50 bytes get 0 and 100,
    // and the directory starts at 150.
    AppendLe(directory, static_cast<uint32_t>(payload.size()), 4);
    payload += image.png;
  }
  return SealPackPayload(payload + directory);
}

std::string SealPackPayload(std::string plain) {
  std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
  // The digest must be taken before the bytes are scrambled in place.
  const Sha1Digest digest = Sha1(bytes);
  XorWithDigest(bytes, digest);
  plain.append(digest.begin(), digest.end());
  return plain;
}
