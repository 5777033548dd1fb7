// Addresses opened by the shell, and the user's shell folders.
#include "platform/desktop/shell_headers_win32.h"  // first

#include "platform/desktop/application_window_win32.h"
#include "platform/desktop/desktop.h"
#include "platform/strings.h"

namespace {

std::function<void(const std::string&)> shellOpenHandler;  // main thread only

// Takes a CSIDL number and returns the folder in UTF-8, or an empty string when the shell cannot
// supply it. The FALSE keeps the shell from creating a missing folder.
std::string SpecialFolder(int id) {
  wchar_t path[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, path, id, FALSE)) return {};
  const std::wstring wide(path);
  // wchar_t is one UTF-16 unit on Windows, so copying unit by unit keeps surrogate pairs intact.
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace

void SetShellOpenHandler(std::function<void(const std::string& uri)> handler) {
  shellOpenHandler = std::move(handler);
}

void ShellOpen(const std::string& uri) {
  if (shellOpenHandler) return shellOpenHandler(uri);
  const std::u16string text = Utf8ToUtf16(uri);
  const std::wstring wide(text.begin(), text.end());
  // Before the window is shown the owner is null, which ShellExecuteW accepts.
  ShellExecuteW(ApplicationWindow(), L"open", wide.c_str(), nullptr, nullptr, SW_SHOW);
}

std::string UserDesktopFolder() { return SpecialFolder(CSIDL_DESKTOPDIRECTORY); }
std::string UserDataFolder() { return SpecialFolder(CSIDL_APPDATA); }
