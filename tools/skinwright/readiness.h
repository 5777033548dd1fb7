// Whether a stamped launcher can start: the window needs its settings, a
// skin pack with the background and the buttons' pictures, a string table
// and the font each language names. Without one of them the launcher ends
// with exit code 1 (for the skin pack, without a word), so Skinwright says
// what is missing after each stamp. Stamping in several steps stays
// possible: this only reports.
#pragma once

#include <string>
#include <vector>

#include "platform/resources.h"

// What keeps the launcher from starting, one item a line's worth, each
// naming the option that supplies it; empty when nothing is missing.
[[nodiscard]] std::vector<std::string> WhatKeepsItFromStarting(const ResourceBundle& bundle);

// The warning Skinwright prints after stamping `path`, or an empty string.
[[nodiscard]] std::string StartWarning(const std::string& path);
