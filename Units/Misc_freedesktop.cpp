#include "Units/Misc_freedesktop.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/desktop/desktop.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "Units/Misc.h"

namespace {

// A string value of a desktop entry: backslash and control characters escaped.
std::string EscapeValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A native folder path without its trailing separator (the root stays "/").
std::string NativeFolder(const std::u16string& folder) {
  std::string path = NativePath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

[[nodiscard]] bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  chmod(path.c_str(), mode);
  return written && closed;
}

// The launcher's icon (the PNG resource "MAINICON"), written where the
// desktop looks for icons; empty when the launcher carries none or it
// cannot be written.
std::string InstallIcon(const std::u16string& name) {
  const std::string* icon = OwnResources().Find(RT_RCDATA, u"MAINICON");
  if (!icon) return {};
  const std::string folder = UserDataFolder() + "/icons";
  if (ForceDirectories(FromNativePath(folder)) != 0) return {};
  const std::string path = folder + "/" + NativePath(ExtractFileName(name)) + ".png";
  return WriteFile(path, *icon, 0644) ? path : std::string();
}

}  // namespace

std::string ExecArgument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : EscapeValue(quoted)) {
    out += c;
    if (c == '%') out += '%';  // never a field code
  }
  return out;
}

std::string DesktopEntryText(const std::u16string& target, const std::u16string& name,
                             const std::u16string& workingFolder, const std::u16string& description,
                             const std::string& iconPath) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeValue(Utf16ToUtf8(ExtractFileName(name))) + "\n";
  text += "Comment=" + EscapeValue(Utf16ToUtf8(description)) + "\n";
  text += "Exec=" + ExecArgument(NativePath(target)) + "\n";
  text += "Path=" + EscapeValue(NativeFolder(workingFolder)) + "\n";
  if (!iconPath.empty()) text += "Icon=" + EscapeValue(iconPath) + "\n";
  text += "Terminal=false\n";
  return text;
}

void CreateDesktopIcon(const std::u16string& target, const std::u16string& name, const std::u16string& workingFolder,
                       const std::u16string& description) {
  if (name.empty()) return;
  const std::string file = UserDesktopFolder() + "/" + NativePath(name) + ".desktop";
  // Failures are not reported (Misc.h): the shortcut is a convenience, and
  // the launcher works without it.
  static_cast<void>(
      WriteFile(file, DesktopEntryText(target, name, workingFolder, description, InstallIcon(name)), 0755));
}
