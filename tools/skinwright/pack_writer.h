// Writes the skin image pack resource that TPngPack reads: the PNG streams,
// then the directory with the Offset 0 record first, the whole payload
// scrambled with its own SHA-1 digest, which follows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackImage {
  int32_t id = 0;
  std::string png;  // one complete PNG stream
};

// The images in the given order; the first lies at offset 0. Records follow
// the same order, so of two images with one id the later one is found.
std::string BuildSkinPack(const std::vector<PackImage>& images);

// Scrambles a plain payload and appends its digest: any bytes become a pack
// resource (tests seal broken payloads with it).
std::string SealPackPayload(std::string plain);
