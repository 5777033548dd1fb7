// A Windows program's version information (the VERSIONINFO resource, type
// 16), read and written from its bytes: what Explorer's file properties and
// GetFileVersionInfoW show. The resource is a tree of blocks, each a 16-bit
// length, its value's length, a type (0 binary, 1 text), a UTF-16 key and the
// value, its children following, every block starting at a multiple of 4:
//   VS_VERSION_INFO (value: the fixed file information)
//     StringFileInfo / <language and code page> / <key>: <text>
//     VarFileInfo / Translation: language and code page pairs
// Reading checks every length against its parent; writing keeps every block
// it is not asked to change, in its order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/resources.h"

inline constexpr uint16_t kVersionType = 16;  // RT_VERSION
inline constexpr std::size_t kMaxVersionValue = 256;  // UTF-16 units a text may have

struct VersionBlock {
  std::u16string key;
  bool text = false;
  std::string value;  // as stored; a text's UTF-16LE units with their terminator
  std::vector<VersionBlock> children;
};

// Returns an empty string and fills `root`, or why the bytes are no version
// information.
[[nodiscard]] std::string ReadVersionInfo(const std::string& bytes, VersionBlock& root);
// Returns an empty string and fills `bytes`, or why the tree cannot be
// stored (a block over 64 KiB).
[[nodiscard]] std::string WriteVersionInfo(const VersionBlock& root, std::string& bytes);

// The strings an operator may set, in their canonical spelling.
const std::vector<std::u16string>& VersionStringKeys();

// Sets `key` (a name of VersionStringKeys(), any ASCII case) to `value` in
// every string table, adding one (US English, Unicode) when there is none;
// an empty value removes the string. FileVersion and ProductVersion must be
// one to four numbers 0 to 65535 separated by dots; they set the fixed file
// information too. Returns an empty string or why the value is refused.
[[nodiscard]] std::string SetVersionString(VersionBlock& root, const std::u16string& key, const std::u16string& value);

// A program without version information gets this one to set strings in:
// the fixed information of an application, version 0.0.0.0.
VersionBlock EmptyVersionInfo();

// Applies `changes` (key, value; in order) to the bundle's version
// information, or to a new one (id 1) when it has none.
[[nodiscard]] std::string PutVersionStrings(ResourceBundle& bundle,
                                          const std::vector<std::pair<std::u16string, std::u16string>>& changes);

// For --show: the fixed versions and every string table's strings, or why
// the resource is damaged.
std::string DescribeVersionInfo(const std::string& bytes);
