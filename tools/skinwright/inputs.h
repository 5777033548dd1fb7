// Skinwright's inputs, read from files: the skin folder and the string table.
// Each reader returns an empty string or why the input is refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/skinwright/pack_writer.h"

// Every "<id>.png" of the folder (id a signed 32-bit number), in ascending
// id order, each checked to be a PNG. Other files are left alone.
[[nodiscard]] std::string ReadSkinFolder(const std::string& folder, std::vector<PackImage>& images);

// A UTF-8 text file, one string a line: the string id, one tab, the text to
// the end of the line (trailing blanks kept). Empty lines and lines starting
// with "#" are skipped.
[[nodiscard]] std::string ReadStringsFile(const std::string& path, std::map<int32_t, std::u16string>& strings);

[[nodiscard]] std::string ReadBinaryFile(const std::string& path, std::string& bytes);
