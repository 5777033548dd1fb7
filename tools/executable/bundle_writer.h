// Writes the resource bundle a Linux launcher carries at the end of its
// executable, laid out as platform/resources.h describes it.
#pragma once

#include <string>

#include "platform/resources.h"

// The bundle's bytes: the data, the index and the trailer.
std::string SerializeBundle(const ResourceBundle& bundle);

// Writes `bundle` onto the end of the executable at `nativePath`, replacing a
// bundle already there. Returns an empty string or the reason it failed.
[[nodiscard]] std::string WriteBundleToExecutable(const std::string& nativePath, const ResourceBundle& bundle);
