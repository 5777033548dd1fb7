#include "tools/publish/publish_self.h"

#include <algorithm>

#include "platform/resources.h"
#include "platform/strings.h"
#include "tools/publish/publish_self_image.h"
#include "tools/skinwright/inputs.h"
#include "tools/skinwright/launcher_file.h"
#include "Units/MainWnd_settings.h"

namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct StampedSettings {
  SettingsStrings strings;
  std::u16string manifestKey;
};

// The settings as the launcher reads them at start-up; false when it would
// find none (no resource, or one too short for its counts).
bool ReadStampedSettings(const ResourceBundle& bundle, StampedSettings& settings) {
  const std::string* resource = bundle.Find(RT_RCDATA, kSettingsResourceId);
  if (!resource) return false;
  std::string plain = *resource;
  std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
  ScrambleSettings(bytes);
  std::size_t end = 0;
  if (!ReadSettingsStrings(bytes, settings.strings, &end)) return false;
  settings.manifestKey = ReadSettingsManifestKey(bytes, end);
  return true;
}

std::string Fingerprint(const ManifestKey& key) { return "fingerprint " + ManifestKeyFingerprint(key); }

std::string SigningFingerprints(const std::vector<ManifestKey>& keys) {
  std::string text;
  for (const ManifestKey& key : keys) text += (text.empty() ? "" : " or ") + Fingerprint(key);
  return text;
}

// The stamped key against the list's signing: a launcher with a key accepts
// only lists that key signed, one without never checks.
Status CheckKey(const std::u16string& stamped, const std::vector<ManifestKey>& signing, const std::string& prefix) {
  if (stamped.empty()) {
    if (signing.empty()) return Done{};
    return Error{prefix + "carries no manifest key, but the list is signed (--sign-key, " +
                 SigningFingerprints(signing) +
                 "): players' launchers would replace themselves with it and stop checking the list's signature; "
                 "stamp it with skinwright --manifest-key"};
  }
  ManifestKey key;
  if (!ParseManifestKey(Utf16ToUtf8(stamped), key))
    return Error{prefix + "carries a damaged manifest key: players' launchers would replace themselves with it "
                          "and then refuse every list"};
  if (signing.empty())
    return Error{prefix + "is stamped with a manifest key (" + Fingerprint(key) +
                 "), but the list is not signed (no --sign-key): players' launchers would replace themselves with "
                 "it and then refuse every list"};
  if (std::find(signing.begin(), signing.end(), key) == signing.end())
    return Error{prefix + "is stamped with the manifest key of " + Fingerprint(key) + ", but --sign-key signs with " +
                 SigningFingerprints(signing) +
                 ": players' launchers would replace themselves with it and then refuse every list"};
  return Done{};
}

}  // namespace

bool IsPlausibleAddress(const std::u16string& address) {
  std::string text = Utf16ToUtf8(address);
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  std::size_t host = 0;
  if (lower.starts_with("http://")) {
    host = 7;
  } else if (lower.starts_with("https://")) {
    host = 8;
  } else {
    return false;
  }
  const std::size_t hostEnd = text.find('/', host);
  if (hostEnd == host || hostEnd == std::string::npos || text.back() != '/') return false;
  // A host name, an address or [IPv6], with an optional :port; no blanks,
  // controls or user information anywhere.
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c <= ' ' || c == 0x7f || (k >= host && k < hostEnd && (c == '@' || c == '?' || c == '#'))) return false;
  }
  return text[host] != ':';
}

Result<std::vector<std::string>> CheckSelfFile(const std::filesystem::path& file, const std::string& shown,
                                               const SelfCheck& check) {
  const std::string prefix = "refused --self " + shown + ": it ";
  std::string bytes;
  if (std::string why = ReadBinaryFile(file.string(), bytes); !why.empty()) return Error{why};
  const Result<SelfImage> image = InspectSelfImage(Bytes(bytes));
  if (!image)
    return Error{"refused --self " + shown + ": " + image.error() +
                 ", so no player's launcher could run it (a later version publishes one launcher per platform)"};
  std::vector<std::string> warnings;
  if (!image.value().debugInformation.empty())
    warnings.push_back("--self " + shown + " carries debug information (" + image.value().debugInformation +
                       "), which every player downloads with each self-update: publish the stripped program the "
                       "build makes (its debug information is the .debug file beside it)");
  if (check.unstamped) return warnings;

  ResourceBundle bundle;
  if (std::string why = ReadLauncherResources(file.string(), bundle); !why.empty())
    return Error{prefix + "cannot be read as a launcher: " + why};
  StampedSettings settings;
  if (!ReadStampedSettings(bundle, settings))
    return Error{prefix + "carries no settings: players' launchers would replace themselves with it and show only "
                          "\"No settings. Please use Skinwright.exe\"; stamp it with skinwright --address ... --game ..."};
  if (!IsPlausibleAddress(settings.strings[1]))
    return Error{prefix + "is stamped with the address \"" + Utf16ToUtf8(settings.strings[1]) +
                 "\", which is not an http:// or https:// address with a host and a final \"/\": players' launchers "
                 "would replace themselves with it and then reach no server"};
  if (Status key = CheckKey(settings.manifestKey, check.signingKeys, prefix); !key) return Error{key.error()};
  return warnings;
}
