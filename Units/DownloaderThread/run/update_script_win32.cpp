// The self-update's script on Windows: update.bat, run hidden by cmd.
#include "Units/DownloaderThread/run/update_script.h"

#include "platform/files.h"
#include "platform/process.h"

const char16_t kUpdateScriptName[] = u"update.bat";

std::string UpdateScriptText(int processId, const std::string& executableName, const std::string& path,
                             bool withRename) {
  return UpdateBatchText(processId, executableName, path, withRename);
}

void StartUpdateScript(const std::u16string& scriptPath) {
  // cmd parses its command line again: a folder such as "Tom & Jerry",
  // "a%OS%b" or "Program Files (x86)" would cut or rewrite a full path, and
  // cmd would run whatever lies at the cut. So no folder goes through cmd:
  // it starts in the script's folder and runs ".\update.bat" (".\" so that
  // it is never taken from PATH, as NoDefaultCurrentDirectoryInExePath would
  // have a bare name). /d: no AutoRun command from the registry runs first
  // (one that changes folder breaks the script's relative names); /v:off: a
  // "!" in a name stays itself where the registry turns delayed expansion on.
  // The launcher ends either way; a script that did not start leaves the old
  // launcher in place, and its next start tries the self-update again.
  static_cast<void>(StartDetachedProcess(SystemCommandProcessor(),
                                         {u"/d", u"/v:off", u"/c", u".\\" + ExtractFileName(scriptPath)},
                                         ExtractFilePath(scriptPath)));
}
