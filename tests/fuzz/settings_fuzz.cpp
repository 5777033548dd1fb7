// The settings resource as Skinwright (or anyone editing the executable)
// left it: the plain record reader and the whole load through the
// executable's resources, which must refuse what does not fit; the same
// bytes as the branding resource, which gives only names the launcher may
// show and an address it may open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/resources.h"
#include "tests/fuzz/fuzz_support.h"
#include "Units/MainWnd_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  SilenceMessageBoxes();
  SettingsStrings strings;
  if (ReadSettingsStrings({data, size}, strings)) {
    std::size_t units = 0;
    for (const auto& s : strings) units += s.size();
    FUZZ_CHECK(6 * 2 + units * 2 <= size);
  }

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Branding branding = ReadBranding(&bytes);
  FUZZ_CHECK(!branding.title.empty() && !branding.shortcutDescription.empty());
  FUZZ_CHECK(IsWebSiteAddress(branding.websiteAddress));

  // The same bytes as the scrambled resource of a launcher.
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, kSettingsResourceId, u"", std::string(reinterpret_cast<const char*>(data), size)});
  SetOwnResourcesForTesting(bundle);
  try {
    Settings settings(kSettingsResourceId, 0);
  } catch (const Exception&) {
    // "No resource!": the start-up ends the process after its box.
  }
  return 0;
}
