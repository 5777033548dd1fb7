// The resources of a Windows executable (a PE image, PE32 or PE32+), read and
// written from its bytes, without the Windows API, so that Skinwright stamps a
// Windows launcher on any platform and the reading is tested everywhere.
//
// Reading checks every offset, size and count against the image: a damaged or
// hostile image is refused with a reason, never read out of bounds. Writing
// rebuilds the resource section and keeps every resource it is not asked to
// change byte for byte, with its language and code page.
//
// Writing decides three things the image cannot keep:
// - The resource section is rebuilt in place when it is the image's last
//   section; otherwise a new ".rsrc" section is added after the last one and
//   the old section stays, unused.
// - A certificate table (an Authenticode signature) is dropped: the signature
//   covers the bytes that stamping changes, so it could only fail. Sign the
//   stamped launcher again.
// - Other data after the last section (a symbol table, an installer's
//   payload) is kept, moved behind the rebuilt section; the COFF header's
//   pointer to the symbol table follows it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/string_block.h"

// One key of the resource tree: an integer id or a name.
struct PeResourceKey {
  bool named = false;
  uint32_t id = 0;
  std::u16string name;  // as stored; resource compilers store names upper-case
};

struct PeResource {
  PeResourceKey type;
  PeResourceKey name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::string bytes;
};

// The language of a resource the image did not have: neutral, which
// FindResourceW finds whatever the user's language. A replaced resource keeps
// the language it had.
inline constexpr uint16_t kNewResourceLanguage = 0;

// Bounds on what an image may hold; a real launcher holds a few dozen.
inline constexpr std::size_t kMaxPeResources = 65536;

// Whether the bytes begin a PE image: "MZ", and "PE\0\0" where the DOS
// header points.
bool IsPeImage(std::span<const uint8_t> image);

class PeImage {
 public:
  // Parses the headers, the section table and the resource tree. Returns an
  // empty string or why the image is refused.
  [[nodiscard]] std::string Load(std::span<const uint8_t> image);

  const std::vector<PeResource>& Resources() const { return resources_; }

  // The bundle form of the resources: every resource of an integer type, in
  // the lowest language id the image holds for it, with the string table's
  // blocks split into one entry per string id (empty strings left out).
  [[nodiscard]] std::string ToBundle(ResourceBundle& bundle) const;

  // Makes the resources of integer types equal to the bundle: a resource the
  // bundle holds unchanged is kept as it is (every language of it); a changed
  // one is replaced, in all its languages, by one resource in the language
  // the bundle form showed; a new one is added in kNewResourceLanguage; one
  // the bundle lacks is removed. String blocks are compared as a whole.
  [[nodiscard]] std::string TakeBundle(const ResourceBundle& bundle);

  // The image with its resource section rebuilt from Resources(). Returns an
  // empty string and fills `out`, or why the image cannot be written.
  [[nodiscard]] std::string Write(std::string& out) const;

 private:
  std::vector<uint8_t> image_;
  std::vector<PeResource> resources_;
};

// A string table block in its stored form (platform/string_block.h has the
// form and its reader); a string is cut to 65535 units.
std::string WriteStringBlock(const StringBlock& strings);

// The PE image checksum: the file's 16-bit words summed with end-around carry,
// the checksum field itself left out, plus the file's length.
uint32_t PeChecksum(std::span<const uint8_t> image, std::size_t checksumOffset);
