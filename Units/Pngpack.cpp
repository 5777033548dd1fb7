/*
 * Opens a skin pack and hands out its images by id. LoadFromResource finds the resource,
 * UnpackSkinPack splits off the digest, undoes the XOR, checks the result and indexes the
 * directory, and GetImage later decodes one PNG stream out of the kept payload. A missing or
 * refused pack ends the process, while an unknown id only raises an exception.
 */
#include "Units/Pngpack.h"

#include <openssl/evp.h>

#include "platform/exceptions.h"
#include "platform/process.h"
#include "platform/resources.h"

namespace {

TEntry ReadEntry(const uint8_t* p) {
  // Assembled byte by byte, so neither the host's byte order nor the record's alignment matters.
  auto le32 = [](const uint8_t* q) {
    return static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 | static_cast<uint32_t>(q[2]) << 16 |
           static_cast<uint32_t>(q[3]) << 24;
  };
  return {static_cast<int32_t>(le32(p)), le32(p + 4), static_cast<int32_t>(le32(p + 8))};
}

const std::string* FindPack(const TResourceName& name) {
  if (const int32_t* id = std::get_if<int32_t>(&name)) return OwnResources().Find(RT_RCDATA, *id);
  return OwnResources().Find(RT_RCDATA, std::get<std::u16string>(name));
}

}  // namespace

Sha1Digest Sha1(std::span<const uint8_t> bytes) {
  Sha1Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

void XorWithDigest(std::span<uint8_t> payload, const Sha1Digest& digest) {
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= digest[i % kDigestSize];
}

std::string UnpackSkinPack(std::span<const uint8_t> resource, std::vector<uint8_t>& payload,
                           std::vector<TEntry>& entries) {
  payload.clear();
  entries.clear();
  if (resource.size() < kDigestSize) return "the pack is shorter than its digest";
  const std::size_t n = resource.size() - kDigestSize;
  Sha1Digest trailer;
  std::copy(resource.begin() + static_cast<std::ptrdiff_t>(n), resource.end(), trailer.begin());
  payload.assign(resource.begin(), resource.begin() + static_cast<std::ptrdiff_t>(n));
  XorWithDigest(payload, trailer);
  // The digest covers the plain payload, so the XOR has to come first. On a mismatch `payload`
  // stays filled and `entries` empty; callers must go by the returned text.
  if (Sha1(payload) != trailer) return "the payload does not match its digest";

  if (n < kEntrySize) return "the payload is shorter than one record";
  std::size_t next = n;  // just past the record read last
  // With n = 1000 the records are read at 988, 976, 964 and so on. The record with Offset 0 is
  // stored too, as it describes the stream at the payload's start, and then ends the walk.
  do {
    if (next < kEntrySize) return "no record of the directory has offset 0";
    next -= kEntrySize;
    entries.push_back(ReadEntry(payload.data() + next));
  } while (entries.back().Offset != 0);
  return {};
}

TPngPack::TPngPack(const TResourceName& name) { LoadFromResource(name); }

void TPngPack::LoadFromResource(const TResourceName& name) {
  // Returns before anything is cleared, so an empty name leaves an earlier load in place.
  if (std::holds_alternative<std::monostate>(name)) return;
  payload_.clear();
  entries_.clear();
  position_ = 0;
  const std::string* resource = FindPack(name);
  if (!resource) Halt(1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(resource->data());
  if (!UnpackSkinPack({bytes, resource->size()}, payload_, entries_).empty()) Halt(1);
}

void TPngPack::GetImage(int32_t id, TPngImage& image) {
  for (const TEntry& entry : entries_) {
    if (entry.Id != id) continue;
    // A negative offset becomes a position past the end, which the decoder refuses.
    position_ = static_cast<std::size_t>(static_cast<int64_t>(entry.Offset));
    image.LoadFromBuffer(payload_, position_);
    return;
  }
  throw Exception(u"No such image!");
}
