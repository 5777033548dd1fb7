// A PE image's resources in the bundle form and back. Lookups go through
// ordered indexes, so a hostile image with tens of thousands of resources
// costs n log n, not n squared.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "platform/strings.h"
#include "tools/executable/little_endian.h"
#include "tools/executable/pe_resources.h"

namespace {

constexpr uint32_t kMaxStringBlock = kMaxStringId / 16 + 1;

// A key of the bundle form: the type, and the id or the name without regard
// to ASCII case.
using BundleKey = std::tuple<uint16_t, bool, int32_t, std::u16string>;
// A key of the image: type and name exactly as stored.
using ImageKey = std::tuple<bool, uint32_t, std::u16string, bool, uint32_t, std::u16string>;

BundleKey KeyOf(const ResourceEntry& e) {
  return {e.type, e.named, e.named ? 0 : e.id, e.named ? LowerCaseAscii(e.name) : std::u16string()};
}

BundleKey KeyOf(const PeResource& r) {
  return {static_cast<uint16_t>(r.type.id), r.name.named, r.name.named ? 0 : static_cast<int32_t>(r.name.id),
          r.name.named ? LowerCaseAscii(r.name.name) : std::u16string()};
}

ImageKey ExactKeyOf(const PeResource& r) {
  return {r.type.named, r.type.id, r.type.name, r.name.named, r.name.id, r.name.name};
}

bool IsStringBlock(const PeResource& r) {
  return !r.type.named && r.type.id == RT_STRING && !r.name.named && r.name.id >= 1 && r.name.id <= kMaxStringBlock;
}

// Whether the bundle form shows the resource: an integer type and id of 16
// bits (what FindResourceW can ask for) or a name that is not empty, and for
// the string table a block LoadString can reach.
bool HasBundleForm(const PeResource& r) {
  if (r.type.named || r.type.id > 0xFFFF || (r.name.named && r.name.name.empty())) return false;
  if (r.type.id == RT_STRING) return IsStringBlock(r);
  return r.name.named || r.name.id <= 0xFFFF;
}

// For each type and name, the index of the resource the bundle form shows:
// its lowest language (the first in the image when two share one).
std::map<ImageKey, std::size_t> Representatives(const std::vector<PeResource>& resources) {
  std::map<ImageKey, std::size_t> chosen;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const auto [it, added] = chosen.emplace(ExactKeyOf(resources[i]), i);
    if (!added && resources[i].language < resources[it->second].language) it->second = i;
  }
  return chosen;
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The string blocks the bundle asks for, by block id.
[[nodiscard]] std::string DesiredStringBlocks(const ResourceBundle& bundle, std::map<uint32_t, StringBlock>& blocks) {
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
      text.push_back(static_cast<char16_t>(ReadLe(entry.bytes, i, 2)));
  }
  return {};
}

[[nodiscard]] std::string CheckEntries(const ResourceBundle& bundle) {
  for (const ResourceEntry& entry : bundle.Entries()) {
    if (entry.type == RT_STRING) continue;
    if (!entry.named && (entry.id < 0 || entry.id > 0xFFFF))
      return "resource id " + std::to_string(entry.id) + " cannot be stored in a PE image (0 to 65535)";
    if (entry.named && (entry.name.empty() || entry.name.size() > 0xFFFF))
      return "a resource name must have 1 to 65535 characters";
  }
  return {};
}

bool IsEmptyBlock(const StringBlock& block) {
  return std::all_of(block.begin(), block.end(), [](const std::u16string& s) { return s.empty(); });
}

std::u16string UpperCaseAscii(std::u16string text) {
  for (char16_t& unit : text)
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  return text;
}

PeResource NewResource(uint16_t type, bool named, uint32_t id, std::u16string name, std::string bytes) {
  PeResource r;
  r.type.id = type;
  r.name.named = named;
  r.name.id = named ? 0 : id;
  // The loader upper-cases a name before it looks for it.
  if (named) r.name.name = UpperCaseAscii(std::move(name));
  r.language = kNewResourceLanguage;
  r.bytes = std::move(bytes);
  return r;
}

}  // namespace

std::string PeImage::ToBundle(ResourceBundle& bundle) const {
  std::vector<ResourceEntry> entries;
  for (const auto& [key, index] : Representatives(resources_)) {
    const PeResource& r = resources_[index];
    if (!HasBundleForm(r)) continue;
    if (IsStringBlock(r)) {
      if (!SplitStringBlock(r.name.id, Bytes(r.bytes), entries))
        return "string table block " + std::to_string(r.name.id) + " runs past its end";
      continue;
    }
    entries.push_back({static_cast<uint16_t>(r.type.id), r.name.named,
                       r.name.named ? 0 : static_cast<int32_t>(r.name.id), r.name.name, r.bytes});
  }
  bundle.Assign(std::move(entries));
  return {};
}

std::string PeImage::TakeBundle(const ResourceBundle& bundle) {
  ResourceBundle current;
  if (std::string why = ToBundle(current); !why.empty()) return why;
  std::map<uint32_t, StringBlock> blocks;
  if (std::string why = DesiredStringBlocks(bundle, blocks); !why.empty()) return why;
  if (std::string why = CheckEntries(bundle); !why.empty()) return why;
  std::map<BundleKey, const std::string*> wanted, shown;
  for (const ResourceEntry& e : bundle.Entries())
    if (e.type != RT_STRING) wanted[KeyOf(e)] = &e.bytes;
  for (const ResourceEntry& e : current.Entries())
    if (e.type != RT_STRING) shown[KeyOf(e)] = &e.bytes;
  const std::map<ImageKey, std::size_t> representatives = Representatives(resources_);

  std::vector<PeResource> next;
  std::set<uint32_t> existingBlocks;
  for (std::size_t i = 0; i < resources_.size(); ++i) {
    const PeResource& r = resources_[i];
    if (!HasBundleForm(r)) {
      next.push_back(r);  // no bundle form: kept as it is
      continue;
    }
    const std::size_t representative = representatives.at(ExactKeyOf(r));
    // Compared with what the bundle form of this image shows for the key:
    // the first language's bytes, or its block's strings.
    std::string want, before;
    bool present = false;
    if (IsStringBlock(r)) {
      existingBlocks.insert(r.name.id);
      const auto block = blocks.find(r.name.id);
      present = block != blocks.end() && !IsEmptyBlock(block->second);
      if (present) want = WriteStringBlock(block->second);
      StringBlock now;
      // Whole: ToBundle above refused a truncated block.
      static_cast<void>(ReadStringBlock(Bytes(resources_[representative].bytes), now));
      before = WriteStringBlock(now);
    } else {
      const auto found = wanted.find(KeyOf(r));
      present = found != wanted.end();
      if (present) want = *found->second;
      const auto was = shown.find(KeyOf(r));
      if (was != shown.end()) before = *was->second;
    }
    if (present && want == before) {
      next.push_back(r);
    } else if (present && representative == i) {
      PeResource replaced = r;
      replaced.bytes = std::move(want);
      next.push_back(std::move(replaced));
    }
  }
  // What the image did not have yet.
  for (const ResourceEntry& e : bundle.Entries())
    if (e.type != RT_STRING && !shown.count(KeyOf(e)))
      next.push_back(NewResource(e.type, e.named, static_cast<uint32_t>(e.id), e.name, e.bytes));
  for (const auto& [blockId, strings] : blocks)
    if (!IsEmptyBlock(strings) && !existingBlocks.count(blockId))
      next.push_back(NewResource(RT_STRING, false, blockId, {}, WriteStringBlock(strings)));
  resources_ = std::move(next);
  return {};
}
