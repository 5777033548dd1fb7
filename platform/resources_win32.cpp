// The Windows side of the resources: the running module's PE resources read
// with the resource API.
// windows.h's RT_STRING and RT_RCDATA are taken back (platform/win32.h) for
// our enumerators, so the types are named by number here.
#include "platform/win32.h"

#include "platform/resources.h"
#include "platform/string_block.h"

namespace {

LPCWSTR TypeResource(uint16_t type) { return MAKEINTRESOURCEW(type); }

// The bytes of one resource, or nothing when it cannot be found or loaded.
[[nodiscard]] bool ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type, std::string& bytes) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) return false;
  const void* data = LockResource(loaded);
  const DWORD size = SizeofResource(module, found);
  if (!data && size != 0) return false;
  bytes.assign(static_cast<const char*>(data), size);
  return true;
}

struct Enumeration {
  uint16_t type;
  std::vector<ResourceEntry>* entries;
};

BOOL CALLBACK AddResource(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR parameter) {
  const auto& enumeration = *reinterpret_cast<Enumeration*>(parameter);
  std::string bytes;
  if (!ResourceBytes(module, name, type, bytes)) return TRUE;  // skipped; the launcher reports what it misses
  if (enumeration.type == RT_STRING) {
    if (!IS_INTRESOURCE(name)) return TRUE;
    std::vector<ResourceEntry> strings;
    // A truncated block gives the strings that fit, as LoadString would.
    static_cast<void>(SplitStringBlock(static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name)),
                                       {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, strings));
    for (ResourceEntry& entry : strings) enumeration.entries->push_back(std::move(entry));
    return TRUE;
  }
  ResourceEntry entry;
  entry.type = enumeration.type;
  if (IS_INTRESOURCE(name)) {
    entry.id = static_cast<int32_t>(reinterpret_cast<ULONG_PTR>(name));
  } else {
    entry.named = true;
    for (LPCWSTR unit = name; *unit; ++unit) entry.name.push_back(static_cast<char16_t>(*unit));
  }
  entry.bytes = std::move(bytes);
  enumeration.entries->push_back(std::move(entry));
  return TRUE;
}

}  // namespace

std::string LoadOwnResources(ResourceBundle& bundle) {
  std::vector<ResourceEntry> entries;
  HMODULE module = GetModuleHandleW(nullptr);
  for (uint16_t type : {uint16_t{RT_RCDATA}, uint16_t{RT_STRING}}) {
    Enumeration enumeration{type, &entries};
    // Fails when the module has no resource of the type: nothing to add.
    EnumResourceNamesW(module, TypeResource(type), AddResource, reinterpret_cast<LONG_PTR>(&enumeration));
  }
  bundle.Assign(std::move(entries));
  return {};
}
