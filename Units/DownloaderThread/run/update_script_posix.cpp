// The self-update's script on POSIX systems: a shell script run by sh.
#include "Units/DownloaderThread/run/update_script.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/strings.h"

const char16_t kUpdateScriptName[] = u"update.sh";

std::string UpdateScriptText(int processId, const std::string& executableName, const std::string& path,
                             bool withRename) {
  return UpdateShellScript(processId, executableName, path, withRename);
}

void StartUpdateScript(const std::u16string& scriptPath) {
  // Arguments reach the program as they are: the script goes as a file-system
  // path. It runs in its own folder, where its names are relative to.
  // The launcher ends either way; a script that did not start leaves the old
  // launcher in place, and its next start tries the self-update again.
  static_cast<void>(
      StartDetachedProcess(u"\\bin\\sh", {Utf8ToUtf16(NativePath(scriptPath))}, ExtractFilePath(scriptPath)));
}
