// A resource bundle with one entry of each kind: an integer id, a name, a
// string, and an empty entry with a negative id.
#pragma once

#include <string>

#include "platform/resources.h"

inline ResourceBundle SampleBundle() {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, 64832, {}, std::string("settings\0bytes", 14)});
  bundle.Put({RT_RCDATA, true, 0, u"Colus", "font"});
  bundle.Put({RT_STRING, false, 4, {}, std::string("D\0o\0", 4)});
  bundle.Put({RT_RCDATA, false, -1, {}, ""});
  return bundle;
}
