// Stamping: puts the given resources into a launcher executable (its PE
// resources, or the bundle at the end of a Linux one), keeping the resources
// it is not given.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/skinwright/icon.h"
#include "tools/skinwright/pack_writer.h"
#include "Units/MainWnd_settings.h"

struct StampRequest {
  std::optional<SettingsStrings> settings;
  std::u16string manifestKey;  // with the settings: the seventh string, when not empty
  // The names the launcher shows (RCDATA 64833), each kept as stamped
  // before when not given; an empty text gives the launcher's default.
  std::optional<std::u16string> title, shortcutDescription, websiteAddress;
  std::optional<bool> supportLog;  // --support-log 1 or 0; kept from the last stamp when not given
  std::optional<std::vector<PackImage>> skin;
  // Replaces the whole string table when given.
  std::optional<std::map<int32_t, std::u16string>> strings;
  std::u16string fontName;
  std::optional<std::string> font;
  // A Windows launcher's icon, the images of an .ico file.
  std::optional<std::vector<IconImage>> icon;
  // A Windows launcher's version strings (key, value), applied in order; an
  // empty value removes the string.
  std::vector<std::pair<std::u16string, std::u16string>> versionStrings;
};

inline constexpr int32_t kSkinPackResourceId = 1;

// Returns an empty string or why the executable was left as it was.
[[nodiscard]] std::string StampExecutable(const std::string& path, const StampRequest& request);
