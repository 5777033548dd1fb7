// Writes the launcher's settings record (RCDATA 64832): six counted UTF-16
// strings, scrambled with the launcher's own table.
#pragma once

#include <string>

#include "Units/MainWnd_settings.h"

// Returns an empty string and fills `record`, or why the strings cannot be
// stamped: an address that does not end with "/" (every update run would
// refuse it), a string longer than a 16-bit count holds, or a manifest key
// that is not 64 hexadecimal digits. A key goes after the six strings as a
// seventh, which launchers that read six never see.
[[nodiscard]] std::string BuildSettingsRecord(const SettingsStrings& strings, std::string& record,
                                const std::u16string& manifestKey = {});

// Returns an empty string and fills `record` with the branding resource
// (RCDATA 64833: three counted UTF-16 strings, not scrambled, and a fourth,
// "1" or "0", for the support log), or why the
// names cannot be stamped: a title or description over 256 characters or
// holding a control character, a web site that is not an http:// or https://
// address with a host. An empty string stands for the launcher's default.
[[nodiscard]] std::string BuildBrandingRecord(const BrandingStrings& strings, std::string& record,
                                              bool supportLog = false);
