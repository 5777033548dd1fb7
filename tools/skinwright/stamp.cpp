#include "tools/skinwright/stamp.h"

#include "platform/resources.h"
#include "tools/executable/little_endian.h"
#include "tools/skinwright/launcher_file.h"
#include "tools/skinwright/settings_writer.h"
#include "tools/skinwright/version_info.h"

std::string StampExecutable(const std::string& path, const StampRequest& request) {
  ResourceBundle bundle;
  bool isWindows = false;
  if (std::string why = ReadLauncherResources(path, bundle, &isWindows); !why.empty()) return why;
  // A Linux launcher's icon is the PNG resource MAINICON (--font MAINICON=FILE.png).
  if (request.icon && !isWindows) return "--icon needs a Windows launcher";
  if (!request.versionStrings.empty() && !isWindows) return "--version-info needs a Windows launcher";

  if (request.settings) {
    std::string record;
    if (std::string why = BuildSettingsRecord(*request.settings, record, request.manifestKey); !why.empty()) return why;
    bundle.Put({RT_RCDATA, false, kSettingsResourceId, {}, std::move(record)});
  }
  if (request.title || request.shortcutDescription || request.websiteAddress || request.supportLog) {
    BrandingStrings names;
    bool supportLog = false;
    const std::string* old = bundle.Find(RT_RCDATA, kBrandingResourceId);
    const auto oldBytes = old ? std::span(reinterpret_cast<const uint8_t*>(old->data()), old->size())
                              : std::span<const uint8_t>();
    std::size_t end = 0;
    if (old && ReadBrandingStrings(oldBytes, names, &end))
      supportLog = ReadBrandingSupportLog(oldBytes, end);
    else
      names = {};  // a damaged resource is replaced whole
    if (request.supportLog) supportLog = *request.supportLog;
    const std::optional<std::u16string>* given[] = {&request.title, &request.shortcutDescription,
                                                    &request.websiteAddress};
    for (std::size_t i = 0; i < names.size(); ++i)
      if (*given[i]) names[i] = **given[i];
    std::string record;
    if (std::string why = BuildBrandingRecord(names, record, supportLog); !why.empty()) return why;
    bundle.Put({RT_RCDATA, false, kBrandingResourceId, {}, std::move(record)});
  }
  if (request.skin) {
    std::size_t total = 0;
    for (const PackImage& image : *request.skin) total += image.png.size();
    if (total > 0x7FFFFFFF) return "the skin images are too large for a pack";
    bundle.Put({RT_RCDATA, false, kSkinPackResourceId, {}, BuildSkinPack(*request.skin)});
  }
  if (request.strings) {
    std::vector<int32_t> old;
    for (const ResourceEntry& entry : bundle.Entries())
      if (entry.type == RT_STRING && !entry.named) old.push_back(entry.id);
    for (int32_t id : old) bundle.Remove(RT_STRING, id);
    for (const auto& [id, text] : *request.strings) bundle.Put({RT_STRING, false, id, {}, Utf16Le(text)});
  }
  if (request.font) {
    if (request.fontName.empty()) return "the font needs a resource name";
    bundle.Put({RT_RCDATA, true, 0, request.fontName, *request.font});
  }
  if (request.icon)
    if (std::string why = PutMainIcon(bundle, *request.icon); !why.empty()) return why;
  if (!request.versionStrings.empty())
    if (std::string why = PutVersionStrings(bundle, request.versionStrings); !why.empty()) return "--version-info: " + why;
  return WriteLauncherResources(path, bundle);
}
