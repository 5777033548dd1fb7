// The checks of the launcher published as `self`. Every player's launcher
// replaces itself with that file, and a launcher that cannot work then cuts
// the player off until they download a good one by hand; so publish refuses
// one that is not a program a launcher can run, that carries no settings,
// whose address is not a usable one, or whose manifest key does not match
// how the list is signed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Units/DownloaderThread/list/signature.h"
#include "tools/publish/publish_result.h"

struct SelfCheck {
  // The public keys of the keys that sign the list; none: it is not signed.
  std::vector<ManifestKey> signingKeys;
  // A program given its address on its command line (the console front-end)
  // carries no settings: only its kind of executable is checked.
  bool unstamped = false;
};

// Returns the warnings for a launcher that may still be published (it
// carries debug information), or why it must not be. `shown` names it in
// the messages.
Result<std::vector<std::string>> CheckSelfFile(const std::filesystem::path& file, const std::string& shown,
                                               const SelfCheck& check);

// Whether `address` can be a launcher's server address: http:// or https://
// (any case), a host, and a final "/" (the launcher appends "files.xml").
bool IsPlausibleAddress(const std::u16string& address);
