/*
 * Checks a resource bundle for what the launcher needs and collects the gaps as readable lines.
 * StartWarning loads the bundle from a file and passes it to WhatKeepsItFromStarting, which runs
 * the checks for settings, skin pack and languages in that order. They share one list that they
 * append to, so several gaps are reported together; the image ids found in the pack are handed on
 * to the language check.
 */
#include "tools/skinwright/readiness.h"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/strings.h"
#include "tools/skinwright/launcher_file.h"
#include "tools/skinwright/stamp.h"
#include "Units/MainWnd_settings.h"
#include "Units/Pngpack.h"

namespace {

// The button pictures a language's block asks the skin pack for.
constexpr int32_t kFirstButtonImage = 50, kLastButtonImage = 58;

// Treats a record that cannot be decoded, or one with an empty address, the same as a missing one.
void CheckSettings(const ResourceBundle& bundle, std::vector<std::string>& missing) {
  const std::string* resource = bundle.Find(RT_RCDATA, kSettingsResourceId);
  SettingsStrings settings;
  if (resource) {
    // A copy, because descrambling works in place and the bundle is const.
    std::string plain = *resource;
    std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
    ScrambleSettings(bytes);
    // The pointer now serves as a flag: null sends a damaged record to the same message as an
    // absent one.
    if (!ReadSettingsStrings(bytes, settings)) resource = nullptr;
  }
  if (!resource || settings[1].empty()) missing.push_back("no settings (--address URL --game PATH)");
}

// The ids of the pack's images, or none when there is no usable pack.
std::optional<std::vector<int32_t>> CheckPack(const ResourceBundle& bundle, std::vector<std::string>& missing) {
  const std::string* resource = bundle.Find(RT_RCDATA, kSkinPackResourceId);
  if (!resource) {
    missing.push_back("no skin pack (--skin FOLDER)");
    return std::nullopt;
  }
  std::vector<uint8_t> payload;
  std::vector<TEntry> entries;
  const auto* bytes = reinterpret_cast<const uint8_t*>(resource->data());
  if (std::string why = UnpackSkinPack({bytes, resource->size()}, payload, entries); !why.empty()) {
    missing.push_back("a damaged skin pack: " + why + " (--skin FOLDER)");
    return std::nullopt;
  }
  std::vector<int32_t> ids;
  for (const TEntry& entry : entries) ids.push_back(entry.Id);
  if (std::find(ids.begin(), ids.end(), -1) == ids.end())
    missing.push_back("no background image -1 in the skin pack (--skin FOLDER with -1.png)");
  return ids;
}

void CheckLanguages(const ResourceBundle& bundle, const std::vector<int32_t>* images,
                    std::vector<std::string>& missing) {
  // String 0 opens the first language, so without it there is nothing to walk through.
  if (bundle.FindString(0).empty()) {
    missing.push_back("no strings (--strings FILE)");
    return;
  }
  // Languages sit at 0, 100, 200 and so on, and the first empty base ends the walk: with 0 and 200
  // filled but 100 empty, 200 is not checked.
  for (int32_t base = 0; !bundle.FindString(base).empty(); base += 100) {
    const std::u16string entry = bundle.FindString(base);
    // The base string has the form "RESOURCE|Face". Without a bar, or with nothing before it, the
    // font name is empty and counts as missing.
    const std::size_t bar = entry.find(u'|');
    const std::u16string font = bar == std::u16string::npos ? u"" : entry.substr(0, bar);
    if (font.empty() || !bundle.Find(RT_RCDATA, font)) {
      const std::string name = Utf16ToUtf8(font);
      missing.push_back("no font \"" + name + "\", which string " + std::to_string(base) + " names (--font " +
                        (name.empty() ? "NAME" : name) + "=FILE)");
    }
    // Null means CheckPack found no usable pack and has reported it; listing nine pictures per
    // language on top would add nothing.
    if (!images) continue;
    // The language at 100 needs the images 150 to 158.
    for (int32_t k = kFirstButtonImage; k <= kLastButtonImage; ++k) {
      if (std::find(images->begin(), images->end(), base + k) != images->end()) continue;
      missing.push_back("no image " + std::to_string(base + k) + " in the skin pack, a button picture of the language at " +
                        std::to_string(base) + " (--skin FOLDER with " + std::to_string(base + k) + ".png)");
    }
  }
}

}  // namespace

std::vector<std::string> WhatKeepsItFromStarting(const ResourceBundle& bundle) {
  std::vector<std::string> missing;
  CheckSettings(bundle, missing);
  const std::optional<std::vector<int32_t>> images = CheckPack(bundle, missing);
  CheckLanguages(bundle, images ? &*images : nullptr, missing);
  return missing;
}

std::string StartWarning(const std::string& path) {
  ResourceBundle bundle;
  // A launcher that cannot be read back gives no warning, so an empty result does not prove that
  // it can start.
  if (!ReadLauncherResources(path, bundle).empty()) return {};
  const std::vector<std::string> missing = WhatKeepsItFromStarting(bundle);
  if (missing.empty()) return {};
  std::string text = "the launcher cannot start yet (it would end with exit code 1):";
  for (const std::string& item : missing) text += "\n  " + item;
  return text;
}
