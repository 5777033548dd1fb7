// resource_probe: prints resources, one line each, sorted, so that a test
// can compare what Windows reads from a stamped executable with what was
// stamped.
//
//   resource_probe              the running executable's resources as the
//                               launcher reads them (OwnResources)
//   resource_probe --file PATH  the bundle appended to PATH (a Linux
//                               launcher), printed the same way
//   resource_probe --all        every resource of the running module, read
//                               with the resource API, types and languages
//                               included
//   resource_probe --icon       the image Windows picks from the icon group
//                               MAINICON: its id, size, digest, and the size
//                               of the icon made from it
//
// A line: type, id or "NAME" (names upper-case: lookups ignore case), size,
// and an FNV-1a 64-bit digest of the bytes.
#include <windows.h>
#undef RT_STRING
#undef RT_RCDATA

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/resources.h"

namespace {

std::string Digest(const void* data, std::size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string Key(LPCWSTR key) {
  if (IS_INTRESOURCE(key)) return std::to_string(reinterpret_cast<ULONG_PTR>(key));
  std::string name = "\"";
  for (LPCWSTR unit = key; *unit; ++unit)
    name += *unit < 0x80 ? static_cast<char>(std::toupper(static_cast<int>(*unit))) : '?';
  return name + "\"";
}

std::string Key(const ResourceEntry& entry) {
  if (!entry.named) return std::to_string(entry.id);
  std::string name = "\"";
  for (char16_t unit : entry.name) name += unit < 0x80 ? static_cast<char>(std::toupper(static_cast<int>(unit))) : '?';
  return name + "\"";
}

std::vector<std::string> BundleLines(const ResourceBundle& bundle) {
  std::vector<std::string> lines;
  for (const ResourceEntry& entry : bundle.Entries())
    lines.push_back(std::to_string(entry.type) + " " + Key(entry) + " " + std::to_string(entry.bytes.size()) + " " +
                    Digest(entry.bytes.data(), entry.bytes.size()));
  return lines;
}

struct Walk {
  HMODULE module;
  std::vector<std::string>* lines;
};

BOOL CALLBACK OnLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR parameter) {
  auto& walk = *reinterpret_cast<Walk*>(parameter);
  HRSRC found = FindResourceExW(module, type, name, language);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = found ? SizeofResource(module, found) : 0;
  char languageText[16];
  std::snprintf(languageText, sizeof languageText, "0x%04x", language);
  walk.lines->push_back(Key(type) + " " + Key(name) + " " + languageText + " " +
                        (data || size == 0 ? std::to_string(size) + " " + Digest(data, size) : "unreadable"));
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR parameter) {
  EnumResourceLanguagesW(module, type, name, OnLanguage, parameter);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR parameter) {
  EnumResourceNamesW(module, type, OnName, parameter);
  return TRUE;
}

int PrintIcon() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14));
  HGLOBAL groupData = group ? LoadResource(module, group) : nullptr;
  auto* directory = static_cast<BYTE*>(groupData ? LockResource(groupData) : nullptr);
  if (!directory) return std::printf("no icon group MAINICON\n"), 1;
  const int id = LookupIconIdFromDirectoryEx(directory, TRUE, 0, 0, LR_DEFAULTCOLOR);
  HRSRC image = id ? FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) : nullptr;
  HGLOBAL imageData = image ? LoadResource(module, image) : nullptr;
  auto* bytes = static_cast<BYTE*>(imageData ? LockResource(imageData) : nullptr);
  if (!bytes) return std::printf("no icon image %d\n", id), 1;
  const DWORD size = SizeofResource(module, image);
  HICON icon = CreateIconFromResourceEx(bytes, size, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
  ICONINFO info{};
  BITMAP bitmap{};
  if (!icon || !GetIconInfo(icon, &info) || !GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap))
    return std::printf("icon image %d cannot be made an icon\n", id), 1;
  std::printf("icon %d %lu %s %ldx%ld\n", id, static_cast<unsigned long>(size), Digest(bytes, size).c_str(),
              static_cast<long>(bitmap.bmWidth), static_cast<long>(bitmap.bmHeight));
  return 0;
}

void Print(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--file") == 0) {
    ResourceBundle bundle;
    if (std::string why = bundle.LoadFromFile(argv[2]); !why.empty()) {
      std::fprintf(stderr, "resource_probe: %s\n", why.c_str());
      return 1;
    }
    Print(BundleLines(bundle));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--all") == 0) {
    std::vector<std::string> lines;
    Walk walk{GetModuleHandleW(nullptr), &lines};
    EnumResourceTypesW(walk.module, OnType, reinterpret_cast<LONG_PTR>(&walk));
    Print(lines);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--icon") == 0) return PrintIcon();
  if (argc != 1) {
    std::fprintf(stderr, "usage: resource_probe [--file PATH | --all | --icon]\n");
    return 2;
  }
  Print(BundleLines(OwnResources()));
  return 0;
}
