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
//   resource_probe --version    the version information as
//                               GetFileVersionInfoW reads it from the
//                               program's file (the fixed versions, the
//                               strings of its first translation) and the
//                               size of the manifest the loader finds
//
// A line: type, id or "NAME" (names upper-case: lookups ignore case), size,
// and an FNV-1a 64-bit digest of the bytes.
#include <windows.h>
#include <winver.h>
#undef RT_STRING
#undef RT_RCDATA

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/resources.h"

namespace {

// Each byte is xored in before the multiply, and the product wraps modulo 2^64. Empty input leaves
// the starting value, so a zero-length resource prints cbf29ce484222325, and data may then be null
// because it isn't read.
std::string Digest(const void* data, std::size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
  // Sixteen zero-padded hex digits and the terminator, so digests line up and compare as text.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The id test must come first: an integer resource name is a small number stored in the pointer
// itself, and reading through it would crash. Quotes keep a resource named "14" apart from id 14;
// a non-ASCII unit prints as '?', so names differing only there print alike.
std::string Key(LPCWSTR key) {
  if (IS_INTRESOURCE(key)) return std::to_string(reinterpret_cast<ULONG_PTR>(key));
  std::string name = "\"";
  for (LPCWSTR unit = key; *unit; ++unit)
    name += *unit < 0x80 ? static_cast<char>(std::toupper(static_cast<int>(*unit))) : '?';
  return name + "\"";
}

// Must spell ids and names exactly as the overload above does, so that a bundle's lines and those
// of the resource API can be compared.
std::string Key(const ResourceEntry& entry) {
  if (!entry.named) return std::to_string(entry.id);
  std::string name = "\"";
  for (char16_t unit : entry.name) name += unit < 0x80 ? static_cast<char>(std::toupper(static_cast<int>(unit))) : '?';
  return name + "\"";
}

// One line an entry, in the bundle's order and without a language field; Print does the sorting.
std::vector<std::string> BundleLines(const ResourceBundle& bundle) {
  std::vector<std::string> lines;
  for (const ResourceEntry& entry : bundle.Entries())
    lines.push_back(std::to_string(entry.type) + " " + Key(entry) + " " + std::to_string(entry.bytes.size()) + " " +
                    Digest(entry.bytes.data(), entry.bytes.size()));
  return lines;
}

// State handed through the enumeration callbacks as a LONG_PTR. The lines belong to the caller and
// must outlive the enumeration.
struct Walk {
  HMODULE module;
  std::vector<std::string>* lines;
};

// Innermost of three nested enumerations: OnType lists names, OnName lists languages, and here one
// concrete resource is read and becomes a line.
BOOL CALLBACK OnLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR parameter) {
  auto& walk = *reinterpret_cast<Walk*>(parameter);
  // Asking for the exact language matters: a plain lookup would let Windows choose one, and a
  // resource held in several languages would repeat the same bytes.
  HRSRC found = FindResourceExW(module, type, name, language);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = found ? SizeofResource(module, found) : 0;
  char languageText[16];
  std::snprintf(languageText, sizeof languageText, "0x%04x", language);
  walk.lines->push_back(Key(type) + " " + Key(name) + " " + languageText + " " +
                        (data || size == 0 ? std::to_string(size) + " " + Digest(data, size) : "unreadable"));
  // TRUE keeps the enumeration going; FALSE would end it and drop the remaining lines.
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

// Follows Windows' own two steps: the group (type 14) is a directory of images, from which an id
// is picked, and that id names the image itself (type 3). Each failed step prints its reason and
// returns 1.
int PrintIcon() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14));
  HGLOBAL groupData = group ? LoadResource(module, group) : nullptr;
  auto* directory = static_cast<BYTE*>(groupData ? LockResource(groupData) : nullptr);
  if (!directory) return std::printf("no icon group MAINICON\n"), 1;
  // Zero sizes leave the choice of size to Windows. A result of 0 means no match, and the lookup
  // below is then skipped.
  const int id = LookupIconIdFromDirectoryEx(directory, TRUE, 0, 0, LR_DEFAULTCOLOR);
  HRSRC image = id ? FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) : nullptr;
  HGLOBAL imageData = image ? LoadResource(module, image) : nullptr;
  auto* bytes = static_cast<BYTE*>(imageData ? LockResource(imageData) : nullptr);
  if (!bytes) return std::printf("no icon image %d\n", id), 1;
  const DWORD size = SizeofResource(module, image);
  HICON icon = CreateIconFromResourceEx(bytes, size, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
  ICONINFO info{};
  BITMAP bitmap{};
  // A monochrome icon has no color bitmap, so its mask is measured instead.
  if (!icon || !GetIconInfo(icon, &info) || !GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap))
    return std::printf("icon image %d cannot be made an icon\n", id), 1;
  std::printf("icon %d %lu %s %ldx%ld\n", id, static_cast<unsigned long>(size), Digest(bytes, size).c_str(),
              static_cast<long>(bitmap.bmWidth), static_cast<long>(bitmap.bmHeight));
  return 0;
}

// The first call measures, the second converts. With length -1 the terminator is counted too, so
// "Comments" gives 9 bytes; callers print through c_str(), which stops before it.
std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

int PrintVersion() {
  wchar_t path[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return std::printf("no module file name\n"), 1;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  std::vector<char> data(size);
  // A file without version information is a result to print, not an error: the manifest is still
  // reported and the exit code stays 0.
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, data.data())) {
    std::printf("version information: none\n");
  } else {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The returned pointer points into data, so it must not be freed or outlive it. Each DWORD
    // packs two numbers: 0x00010002 prints as 1.2.
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed)
      std::printf("file %u.%u.%u.%u, product %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                  HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
                  LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    WORD* translation = nullptr;
    // Here length counts bytes: one translation is two WORDs, language then code page, hence at
    // least 4.
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4) {
      for (const wchar_t* key : {L"Comments", L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                 L"LegalCopyright", L"LegalTrademarks", L"OriginalFilename", L"PrivateBuild",
                                 L"ProductName", L"ProductVersion", L"SpecialBuild"}) {
        wchar_t query[128];
        // Translation 0x0409, 0x04b0 gives \StringFileInfo\040904b0\Comments for the first key.
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], key);
        wchar_t* value = nullptr;
        // For strings length counts characters, and wcsnlen stops at the terminator or that limit.
        // Absent strings print no line.
        if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) && value)
          std::printf("%s: %s\n", Utf8(key, -1).c_str(), Utf8(value, static_cast<int>(wcsnlen(value, length))).c_str());
      }
    }
  }
  // The null module means the running executable; type 24 with id 1 is where the loader looks for
  // a program's manifest.
  HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (manifest)
    std::printf("manifest: %lu bytes\n", static_cast<unsigned long>(SizeofResource(nullptr, manifest)));
  else
    std::printf("manifest: none\n");
  return 0;
}

// Sorts its own copy as text, so a line starting "14 " precedes one starting "3 ". The order is
// stable for comparison, not numeric.
void Print(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--file") == 0) {
    ResourceBundle bundle;
    // An empty string means success; otherwise it holds the reason, sent to stderr so that stdout
    // carries resource lines alone.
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
    // The callbacks run before this call returns, so passing the address of a local is sound.
    EnumResourceTypesW(walk.module, OnType, reinterpret_cast<LONG_PTR>(&walk));
    Print(lines);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--icon") == 0) return PrintIcon();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return PrintVersion();
  // Also reached by --file without a path. Exit code 2 sets wrong usage apart from a failed read,
  // which gives 1.
  if (argc != 1) {
    std::fprintf(stderr, "usage: resource_probe [--file PATH | --all | --icon | --version]\n");
    return 2;
  }
  Print(BundleLines(OwnResources()));
  return 0;
}
