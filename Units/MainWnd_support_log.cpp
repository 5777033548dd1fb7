#include "Units/MainWnd_support_log.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "Units/DownloaderThread/run/failure_log.h"
#include "Units/MainWnd_settings.h"

namespace {

// Never destroyed: a run still ending when the process exits may write.
TSupportLog& supportLog = *new TSupportLog;

const char* BoxKind(unsigned flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return "error";
    case MB_ICONWARNING:
      return "warning";
    default:
      return "message";
  }
}

}  // namespace

void OpenSupportLog() {
  if (!AppSettings.branding.supportLog || supportLog.IsOpen()) return;
  const std::u16string folder = LauncherFolder() + ExtractFilePath(AppSettings.gamePath);
  if (!DirectoryExists(folder)) (void)ForceDirectories(folder);
  if (const int error = supportLog.Open(folder); error != 0) {
    std::fprintf(stderr, "launcher: cannot open the support log in %s: %s\n", Utf16ToUtf8(DisplayPath(folder)).c_str(),
                 ErrorText(error).c_str());
    return;
  }
  supportLog.Write("start", "server " + AddressForLog(Utf16ToUtf8(AppSettings.address)) + ", game " +
                                Utf16ToUtf8(AppSettings.gamePath));
  // Every box passes the platform's MessageBox: the one shown is logged first.
  MessageBoxHandler shown = SetMessageBoxHandler(nullptr);
  SetMessageBoxHandler([shown](const std::u16string& text, const std::u16string& caption, unsigned flags) {
    supportLog.Write("box", std::string("[") + BoxKind(flags) + "] " + Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(text));
    return shown ? shown(text, caption, flags) : ShowSystemBox(text, caption, flags);
  });
}

TSupportLog* WindowSupportLog() { return supportLog.IsOpen() ? &supportLog : nullptr; }
