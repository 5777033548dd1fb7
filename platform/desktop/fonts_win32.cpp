// Private fonts: the font's bytes registered for this process only, seen by
// GDI at once.
#include "platform/win32.h"

#include <deque>
#include <string>

#include "platform/desktop/desktop.h"

bool AddFontMemResource(const std::string& bytes) {
  // The registration lasts as long as the process; so do the bytes it was
  // given. Main thread only, like the fonts' one caller.
  static std::deque<std::string> registered;
  registered.push_back(bytes);
  std::string& kept = registered.back();
  DWORD installed = 0;
  if (AddFontMemResourceEx(kept.data(), static_cast<DWORD>(kept.size()), nullptr, &installed)) return true;
  registered.pop_back();
  return false;
}
