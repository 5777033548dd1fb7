#include "platform/pe_resources.h"

#include <algorithm>
#include <map>

#include "platform/pe_layout.h"
#include "platform/strings.h"

namespace {

constexpr uint32_t kMaxStringBlock = kMaxStringId / 16 + 1;

bool IsBundleType(const PeResourceKey& type) { return !type.named && type.id <= 0xFFFF; }

std::u16string UpperCaseAscii(std::u16string text) {
  for (char16_t& unit : text)
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  return text;
}

const std::string* FindInBundle(const ResourceBundle& bundle, const PeResource& r) {
  const auto type = static_cast<uint16_t>(r.type.id);
  if (r.name.named) return bundle.Find(type, r.name.name);
  return r.name.id <= 0x7FFFFFFF ? bundle.Find(type, static_cast<int32_t>(r.name.id)) : nullptr;
}

bool SameResource(const PeResource& a, const PeResource& b) {
  auto same = [](const PeResourceKey& x, const PeResourceKey& y) {
    return x.named == y.named && (x.named ? x.name == y.name : x.id == y.id);
  };
  return same(a.type, b.type) && same(a.name, b.name);
}

// For each resource, whether it is the first language of its type and name:
// the one the bundle form shows.
std::vector<bool> FirstLanguages(const std::vector<PeResource>& resources) {
  std::vector<bool> first(resources.size(), true);
  for (std::size_t i = 0; i < resources.size(); ++i)
    for (std::size_t j = 0; j < resources.size() && first[i]; ++j)
      if (j != i && SameResource(resources[i], resources[j]) &&
          (resources[j].language < resources[i].language || (resources[j].language == resources[i].language && j < i)))
        first[i] = false;
  return first;
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The string blocks the bundle asks for, by block id.
std::string DesiredStringBlocks(const ResourceBundle& bundle, std::map<uint32_t, StringBlock>& blocks) {
  for (const ResourceEntry& entry : bundle.Entries()) {
    if (entry.type != RT_STRING) continue;
    if (entry.named) return "string table entries need integer ids";
    if (entry.id < 0 || entry.id > kMaxStringId)
      return "string id " + std::to_string(entry.id) + " cannot be stored in a string table (0 to 65535)";
    if (entry.bytes.size() % 2 != 0) return "string " + std::to_string(entry.id) + " is not UTF-16";
    if (entry.bytes.size() / 2 > 0xFFFF) return "string " + std::to_string(entry.id) + " is too long";
    const auto id = static_cast<uint32_t>(entry.id);
    std::u16string& text = blocks[id / 16 + 1][id % 16];
    text.clear();
    for (std::size_t i = 0; i + 1 < entry.bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<uint8_t>(entry.bytes[i]) |
                                           static_cast<uint8_t>(entry.bytes[i + 1]) << 8));
  }
  return {};
}

bool IsEmptyBlock(const StringBlock& block) {
  return std::all_of(block.begin(), block.end(), [](const std::u16string& s) { return s.empty(); });
}

}  // namespace

bool IsPeImage(std::span<const uint8_t> image) {
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return false;
  const uint32_t peOffset = pe::Read32(image, 0x3C);
  return peOffset <= image.size() - 4 && pe::Read32(image, peOffset) == 0x00004550;
}

std::string PeImage::Load(std::span<const uint8_t> image) {
  image_.clear();
  resources_.clear();
  pe::Layout layout;
  if (std::string why = pe::ParseLayout(image, layout); !why.empty()) return why;
  std::vector<PeResource> resources;
  if (std::string why = pe::ReadResourceTree(image, layout, resources); !why.empty()) return why;
  image_.assign(image.begin(), image.end());
  resources_ = std::move(resources);
  return {};
}

std::string PeImage::ToBundle(ResourceBundle& bundle) const {
  ResourceBundle result;
  const std::vector<bool> first = FirstLanguages(resources_);
  for (std::size_t i = 0; i < resources_.size(); ++i) {
    const PeResource& r = resources_[i];
    if (!first[i] || !IsBundleType(r.type)) continue;
    if (r.type.id == RT_STRING) {
      // A block with a name or an id past the table is no block LoadString reads.
      if (r.name.named || r.name.id == 0 || r.name.id > kMaxStringBlock) continue;
      std::vector<ResourceEntry> strings;
      if (!SplitStringBlock(r.name.id, Bytes(r.bytes), strings))
        return "string table block " + std::to_string(r.name.id) + " runs past its end";
      for (ResourceEntry& entry : strings) result.Put(std::move(entry));
      continue;
    }
    if (!r.name.named && r.name.id > 0x7FFFFFFF) continue;
    result.Put({static_cast<uint16_t>(r.type.id), r.name.named, r.name.named ? 0 : static_cast<int32_t>(r.name.id),
                r.name.named ? r.name.name : std::u16string(), r.bytes});
  }
  bundle = std::move(result);
  return {};
}

std::string PeImage::TakeBundle(const ResourceBundle& bundle) {
  ResourceBundle current;
  if (std::string why = ToBundle(current); !why.empty()) return why;
  std::map<uint32_t, StringBlock> blocks;
  if (std::string why = DesiredStringBlocks(bundle, blocks); !why.empty()) return why;
  for (const ResourceEntry& entry : bundle.Entries()) {
    if (entry.type == RT_STRING) continue;
    if (!entry.named && (entry.id < 0 || entry.id > 0xFFFF))
      return "resource id " + std::to_string(entry.id) + " cannot be stored in a PE image (0 to 65535)";
    if (entry.named && (entry.name.empty() || entry.name.size() > 0xFFFF))
      return "a resource name must have 1 to 65535 characters";
  }

  const std::vector<bool> first = FirstLanguages(resources_);
  std::vector<PeResource> next;
  for (std::size_t i = 0; i < resources_.size(); ++i) {
    const PeResource& r = resources_[i];
    const bool isStringBlock =
        IsBundleType(r.type) && r.type.id == RT_STRING && !r.name.named && r.name.id >= 1 && r.name.id <= kMaxStringBlock;
    if (!IsBundleType(r.type) || (r.type.id == RT_STRING && !isStringBlock)) {
      next.push_back(r);  // no bundle form: kept as it is
      continue;
    }
    std::string wanted;
    bool present = false;
    // Compared with what the bundle form of this image shows for the key:
    // the first language's bytes, or its block's strings.
    std::string shown;
    if (isStringBlock) {
      const auto block = blocks.find(r.name.id);
      present = block != blocks.end() && !IsEmptyBlock(block->second);
      if (present) wanted = WriteStringBlock(block->second);
      StringBlock now;
      const PeResource* representative = &r;
      for (std::size_t j = 0; j < resources_.size(); ++j)
        if (first[j] && SameResource(resources_[j], r)) representative = &resources_[j];
      ReadStringBlock(Bytes(representative->bytes), now);
      shown = WriteStringBlock(now);
    } else {
      const std::string* entry = FindInBundle(bundle, r);
      present = entry != nullptr;
      if (present) wanted = *entry;
      const std::string* before = FindInBundle(current, r);
      shown = before ? *before : std::string();
    }
    if (present && wanted == shown) {
      next.push_back(r);
    } else if (present && first[i]) {
      PeResource replaced = r;
      replaced.bytes = std::move(wanted);
      next.push_back(std::move(replaced));
    }
  }
  // What the image did not have yet.
  for (const ResourceEntry& entry : bundle.Entries()) {
    if (entry.type == RT_STRING) continue;
    if (entry.named ? current.Find(entry.type, entry.name) : current.Find(entry.type, entry.id)) continue;
    PeResource added;
    added.type.id = entry.type;
    added.name.named = entry.named;
    added.name.id = entry.named ? 0 : static_cast<uint32_t>(entry.id);
    // The loader upper-cases a name before it looks for it.
    if (entry.named) added.name.name = UpperCaseAscii(entry.name);
    added.language = kNewResourceLanguage;
    added.bytes = entry.bytes;
    next.push_back(std::move(added));
  }
  for (const auto& [blockId, strings] : blocks) {
    if (IsEmptyBlock(strings)) continue;
    const bool existed = std::any_of(resources_.begin(), resources_.end(), [&](const PeResource& r) {
      return !r.type.named && r.type.id == RT_STRING && !r.name.named && r.name.id == blockId;
    });
    if (existed) continue;
    PeResource added;
    added.type.id = RT_STRING;
    added.name.id = blockId;
    added.language = kNewResourceLanguage;
    added.bytes = WriteStringBlock(strings);
    next.push_back(std::move(added));
  }
  resources_ = std::move(next);
  return {};
}

void PeImage::Put(PeResource resource) {
  std::erase_if(resources_, [&](const PeResource& r) {
    return SameResource(r, resource) && r.language == resource.language;
  });
  resources_.push_back(std::move(resource));
}

bool ReadStringBlock(std::span<const uint8_t> block, StringBlock& strings) {
  strings = {};
  std::size_t position = 0;
  for (std::u16string& text : strings) {
    if (block.size() - position < 2) return false;
    const uint32_t length = pe::Read16(block, position);
    position += 2;
    if ((block.size() - position) / 2 < length) return false;
    for (uint32_t u = 0; u < length; ++u) text.push_back(static_cast<char16_t>(pe::Read16(block, position + 2 * u)));
    position += 2 * length;
  }
  return true;
}

std::string WriteStringBlock(const StringBlock& strings) {
  std::string block;
  auto put16 = [&](uint32_t value) {
    block.push_back(static_cast<char>(value & 0xFF));
    block.push_back(static_cast<char>(value >> 8 & 0xFF));
  };
  for (const std::u16string& text : strings) {
    put16(static_cast<uint32_t>(std::min<std::size_t>(text.size(), 0xFFFF)));
    for (std::size_t u = 0; u < text.size() && u < 0xFFFF; ++u) put16(text[u]);
  }
  return block;
}

bool SplitStringBlock(uint32_t blockId, std::span<const uint8_t> block, std::vector<ResourceEntry>& entries) {
  StringBlock strings;
  const bool whole = ReadStringBlock(block, strings);
  for (std::size_t k = 0; k < strings.size(); ++k) {
    if (strings[k].empty()) continue;
    std::string bytes;
    for (char16_t unit : strings[k]) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    entries.push_back({RT_STRING, false, static_cast<int32_t>((blockId - 1) * 16 + k), {}, std::move(bytes)});
  }
  return whole;
}

uint32_t PeChecksum(std::span<const uint8_t> image, std::size_t checksumOffset) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}
