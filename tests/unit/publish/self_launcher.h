// Launchers as publish sees them, small enough to build in a test: a
// program's headers (a 64-bit x86-64 ELF header with a section table, or a
// minimal PE image) stamped with settings the way Skinwright stamps them.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "tests/support/game_folder.h"
#include "tests/support/minimal_pe.h"
#include "tools/executable/bundle_writer.h"
#include "tools/skinwright/launcher_file.h"
#include "tools/skinwright/settings_writer.h"

namespace self_launcher {

// An x86-64 program (`machine` 62) whose section table names a string table
// and `section`, which holds 100 bytes.
inline std::string Elf(const std::string& section = ".text", uint16_t machine = 62) {
  const std::string names = std::string("\0.shstrtab\0", 11) + section + '\0';
  std::string image(64, '\0');
  image.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
  minimal_pe::Put(image, 16, 3, 2);  // a position-independent executable
  minimal_pe::Put(image, 18, machine, 2);
  minimal_pe::Put(image, 20, 1, 4);
  minimal_pe::Put(image, 0x34, 64, 2);
  const std::size_t namesAt = image.size();
  image += names;
  const std::size_t dataAt = image.size();
  image += std::string(100, '\x90');
  const std::size_t table = image.size();
  image.resize(table + 3 * 64, '\0');
  minimal_pe::Put(image, table + 64, 1, 4);  // .shstrtab
  minimal_pe::Put(image, table + 64 + 4, 3, 4);
  minimal_pe::Put(image, table + 64 + 24, namesAt, 8);
  minimal_pe::Put(image, table + 64 + 32, names.size(), 8);
  minimal_pe::Put(image, table + 128, 11, 4);
  minimal_pe::Put(image, table + 128 + 4, 1, 4);
  minimal_pe::Put(image, table + 128 + 24, dataAt, 8);
  minimal_pe::Put(image, table + 128 + 32, 100, 8);
  minimal_pe::Put(image, 0x28, table, 8);
  minimal_pe::Put(image, 0x3a, 64, 2);
  minimal_pe::Put(image, 0x3c, 3, 2);
  minimal_pe::Put(image, 0x3e, 1, 2);
  return image;
}

// A PE program; with `symbols`, a COFF symbol table of that many entries
// (and its empty string table) after the last section, as an unstripped
// mingw build keeps one.
inline std::string Pe(bool pe32Plus, uint32_t symbols = 0) {
  std::string image = minimal_pe::Build(pe32Plus);
  if (symbols == 0) return image;
  minimal_pe::Put(image, minimal_pe::kCoffOffset + 8, image.size(), 4);
  minimal_pe::Put(image, minimal_pe::kCoffOffset + 12, symbols, 4);
  image += std::string(18 * symbols, '\0') + std::string("\4\0\0\0", 4);
  return image;
}

inline std::string SettingsRecord(const std::string& address, const std::string& manifestKey) {
  std::string record;
  const SettingsStrings strings{u"", Utf8ToUtf16(address), u"Game", u"1", u"0", u"game.exe"};
  if (std::string why = BuildSettingsRecord(strings, record, Utf8ToUtf16(manifestKey)); !why.empty())
    throw std::runtime_error(why);
  return record;
}

// A Linux launcher's bytes stamped with `address`: Elf() and its bundle.
inline std::string StampedElf(const std::string& address) {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, kSettingsResourceId, {}, SettingsRecord(address, {})});
  return Elf() + SerializeBundle(bundle);
}

// Writes `program` to `file` and stamps it, unless `address` is empty, with
// the address, a game and `manifestKey` (hexadecimal; empty: none).
inline void Write(const std::filesystem::path& file, const std::string& program, const std::string& address,
                  const std::string& manifestKey = {}) {
  WriteGameFolder(file.parent_path(), {{file.filename().string(), program}});
  if (address.empty()) return;
  const std::string record = SettingsRecord(address, manifestKey);
  ResourceBundle bundle;
  if (std::string why = ReadLauncherResources(file.string(), bundle); !why.empty()) throw std::runtime_error(why);
  bundle.Put({RT_RCDATA, false, kSettingsResourceId, {}, record});
  if (std::string why = WriteLauncherResources(file.string(), bundle); !why.empty()) throw std::runtime_error(why);
}

}  // namespace self_launcher
