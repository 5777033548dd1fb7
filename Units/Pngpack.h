// TPngPack: the skin image pack, one RCDATA resource of the executable:
//   payload  PNG streams, then a directory of 12-byte TEntry records that
//            ends at the payload's end, the record with Offset 0 first
//   trailer  20 bytes, the SHA-1 digest of the plain payload
// The payload is stored XORed with the trailer (byte i with trailer byte
// i mod 20), so the digest is both its key and its proof of integrity.
// Main thread only: lookups move the position of the one payload stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "forms/pngimage.h"

struct TEntry {
  int32_t Id = 0;
  uint32_t Reserved = 0;  // never read
  int32_t Offset = 0;     // of the PNG stream in the plain payload; 0 ends the directory walk
  bool operator==(const TEntry&) const = default;
};
inline constexpr std::size_t kEntrySize = 12;
inline constexpr std::size_t kDigestSize = 20;

using Sha1Digest = std::array<uint8_t, kDigestSize>;
Sha1Digest Sha1(std::span<const uint8_t> bytes);
// XORs the payload with the digest, byte i with digest byte i mod 20; the
// same call scrambles and unscrambles.
void XorWithDigest(std::span<uint8_t> payload, const Sha1Digest& digest);

// Unscrambles and verifies a pack resource and walks its directory backwards
// from the end until the record with Offset 0, never reading outside the
// payload. Returns an empty string or why the pack is refused.
[[nodiscard]] std::string UnpackSkinPack(std::span<const uint8_t> resource, std::vector<uint8_t>& payload,
                           std::vector<TEntry>& entries);

// A resource name: none, an integer identifier or a text name.
using TResourceName = std::variant<std::monostate, int32_t, std::u16string>;

class TPngPack {
 public:
  // With no name nothing is loaded: the window loads its pack later.
  explicit TPngPack(const TResourceName& name = {});

  // Reads, unscrambles, verifies and indexes the RCDATA resource, replacing
  // what was loaded before. A missing resource or a pack that fails its
  // digest or cannot be walked ends the process with exit code 1 through the
  // normal exit, showing nothing.
  void LoadFromResource(const TResourceName& name);

  // Loads the image of the first record in Entries with this id (so the
  // later record of the directory wins). Raises Exception "No such image!"
  // when there is none; the PNG decoder's error when the bytes are no PNG.
  void GetImage(int32_t id, TPngImage& image);

  const std::vector<uint8_t>& Payload() const { return payload_; }
  // In reading order: the directory's last record first, Offset 0 last.
  const std::vector<TEntry>& Entries() const { return entries_; }

 private:
  std::vector<uint8_t> payload_;
  std::size_t position_ = 0;
  std::vector<TEntry> entries_;
};
