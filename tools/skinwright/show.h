// What a launcher executable carries, as text for operators: the settings
// unscrambled, the skin pack's images with their sizes, the languages of the
// string table and the fonts.
#pragma once

#include <string>

#include "platform/resources.h"

std::string DescribeBundle(const ResourceBundle& bundle);
// Returns an empty string and fills `text`, or why the file cannot be read.
std::string ShowExecutable(const std::string& path, std::string& text);
