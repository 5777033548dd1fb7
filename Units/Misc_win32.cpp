// Unit Misc on Windows: the desktop shortcut is a shell link (.lnk) written
// by the shell's link object into the user's desktop folder.
#include "platform/win32.h"

#include <objbase.h>
#include <shlobj.h>

#include "platform/exceptions.h"
#include "Units/Misc.h"

namespace {

// wchar_t is 16 bits wide on Windows, so copying unit by unit keeps surrogate pairs intact.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                       const std::u16string& description) {
  if (name.empty()) return;
  wchar_t folder[MAX_PATH + 1] = {};  // 261 characters
  SHGetSpecialFolderPathW(nullptr, folder, CSIDL_DESKTOPDIRECTORY, FALSE);
  const std::wstring file = std::wstring(folder) + L"\\" + Wide(name) + L".lnk";

  IShellLinkW* link = nullptr;
  // COM must already be initialised on the calling thread; otherwise this call fails and no
  // shortcut is written.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return;
  // A second interface of the same link object, with its own reference: link collects the
  // properties, persist writes them to disk, and both need a Release.
  IPersistFile* persist = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    link->Release();
    return;
  }
  link->SetDescription(Wide(description).c_str());
  link->SetPath(Wide(target).c_str());
  link->SetWorkingDirectory(Wide(workingFolder).c_str());
  // Index 0 takes the first icon of the target program itself. Without an icon location the link
  // is not saved.
  const bool iconSet = SUCCEEDED(link->SetIconLocation(Wide(target).c_str(), 0));
  if (iconSet) persist->Save(file.c_str(), FALSE);
  persist->Release();
  link->Release();
  // Raised only after both Releases, because the raw pointers would not be released by unwinding.
  if (!iconSet) throw Exception(u"Assertion failure (Misc)");
}
